// What every collection pays for its display options (construction, copy), and style resolution
// through them as the visualisers run it: one element, and a full restyle of a collection of
// 100 structures × 10 elements under the default sheets plus a sheet of 50 extra rules.
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/AnatomiesInfo.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/data/DataComponentList.h"

#include "bench/display/ExtraRulesSheet.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
// Owns only its name. The structure belongs to the collection, which must outlive the element, and
// the pseudo-classes point at one of the two constant sets below.
struct Element
{
	const AnatomicalStructure* structure;
	ContentType type;
	std::string name;
	const std::set<std::string>* pseudoClasses;
};

// A leading "!" spells a state that does not hold. The two sets differ only in focus and
// selection; "any-selected" is in both because one structure of the collection is selected.
const std::set<std::string> focused = {"focus", "selected", "any-selected", "!is2d", "!projective"};
const std::set<std::string> unfocused = {"!focus", "!selected", "any-selected", "!is2d", "!projective"};

// Half the structures are standard anatomies; elements alternate between meshes and keypoints,
// some with own colours, labels or hidden flags.
std::unique_ptr<GenericASC> makeCollection(int structures, int elementsPerStructure, std::vector<Element>& elements)
{
	std::vector<std::string> anatomies;
	for (const auto& entry : AnatomiesInfo::instance().anatomiesMap())
		anatomies.push_back(entry.first);
	auto collection = std::make_unique<GenericASC>();
	for (int s = 0; s < structures; ++s)
	{
		// Even structures get names such as "structure10", the form that the identifier rules of
		// extraRulesSheet select; odd ones take a key of the anatomies map, starting over when the
		// keys run out.
		const std::string identifier = s % 2 ? anatomies[static_cast<std::size_t>(s) % anatomies.size()]
											 : "structure" + std::to_string(s);
		auto structure = std::make_unique<GenericAnatomicalStructure>(identifier);
		// Groups repeat after 50 structures, so with 100 of them each group has two members. The
		// extra rules name g1, g6, g11 and so on up to g46.
		structure->attributes().setParamText("group", "g" + std::to_string(s % 50));
		if (s % 7 == 0)
			structure->attributes().setParamText("hidden", "false");
		for (int e = 0; e < elementsPerStructure; ++e)
		{
			const std::string name = "point" + std::to_string(e);
			Properties* attributes = nullptr;
			// Both branches store the element first and then point at the attributes of the stored
			// one, so the label and colour below land in the collection itself.
			if (e % 2)
			{
				structure->keypoints()[name].set(Eigen::Vector3d(s, e, 0));
				attributes = &structure->keypoints().at(name).attributes();
			}
			else
			{
				structure->meshes().set(name, std::make_unique<Mesh>());
				attributes = &structure->meshes().at(name).attributes();
			}
			attributes->setParamText("label", std::to_string(e));
			if (e % 4 == 0)
				attributes->setParamText("color", "0.2 0.4 0.6");
		}
		collection->addAnatomicalStructure(identifier, std::move(structure));
	}
	// Type and name must follow the same parity of e as the loop above, or an element would
	// describe something its structure does not hold. Only structure 0 is listed as focused.
	for (int s = 0; s < structures; ++s)
		for (int e = 0; e < elementsPerStructure; ++e)
			elements.push_back({&collection->anatomicalStructure(s), e % 2 ? ContentType::Keypoints : ContentType::Meshes,
				"point" + std::to_string(e), s == 0 ? &focused : &unfocused});
	return collection;
}
}

static void BM_ASCDisplayOptionsConstruct(benchmark::State& state)
{
	// Asked for once up front, so that any setup on first use of the instance stays out of the
	// timing.
	AnatomiesInfo::instance();
	for (auto _ : state)
		benchmark::DoNotOptimize(ASCDisplayOptions());
}
BENCHMARK(BM_ASCDisplayOptionsConstruct)->Unit(benchmark::kMicrosecond);

static void BM_ASCDisplayOptionsCopy(benchmark::State& state)
{
	const ASCDisplayOptions fresh;
	for (auto _ : state)
		benchmark::DoNotOptimize(ASCDisplayOptions(fresh));
}
BENCHMARK(BM_ASCDisplayOptionsCopy)->Unit(benchmark::kMicrosecond);

static void BM_ASCDisplayOptionsCombinedStylesPerElement(benchmark::State& state)
{
	std::vector<Element> elements;
	const auto collection = makeCollection(10, 10, elements);
	// Relies on the collection already having display options: makeCollection adds none itself,
	// and the pointer is used directly.
	ASCDisplayOptions& options = *collection->components().get<ASCDisplayOptions>();
	options.addStyleSheet(extraRulesSheet());
	std::size_t i = 0;
	for (auto _ : state)
	{
		const Element& e = elements[i];
		benchmark::DoNotOptimize(options.combinedStyles(*e.structure, e.type, e.name, *e.pseudoClasses));
		// Walks round the 100 elements, so the mean covers meshes and keypoints, with and without
		// their own colour, rather than one favourable case.
		i = (i + 1) % elements.size();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ASCDisplayOptionsCombinedStylesPerElement);

static void BM_ASCDisplayOptionsRestyle100x10(benchmark::State& state)
{
	std::vector<Element> elements;
	const auto collection = makeCollection(100, 10, elements);
	ASCDisplayOptions& options = *collection->components().get<ASCDisplayOptions>();
	options.addStyleSheet(extraRulesSheet());
	for (auto _ : state)
		for (const Element& e : elements)
			benchmark::DoNotOptimize(options.combinedStyles(*e.structure, e.type, e.name, *e.pseudoClasses));
	// One iteration resolves 100 × 10 = 1000 elements; counting them as items makes the rate
	// comparable with the per-element benchmark.
	state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(elements.size()));
}
BENCHMARK(BM_ASCDisplayOptionsRestyle100x10)->Unit(benchmark::kMillisecond);
