// Style resolution as the visualisers run it: gather the rules of the enabled sheets, keep the
// matching ones, merge them. Sheets: the five defaults plus one of 50 extra rules.
#include "anatomy/display/AnatomiesInfo.h"
#include "anatomy/display/DefaultStyleSheets.h"

#include "bench/display/ExtraRulesSheet.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
std::vector<StyleSheet> benchSheets()
{
	std::vector<StyleSheet> sheets = defaultStyleSheets();
	sheets.push_back(extraRulesSheet());
	return sheets;
}

// Holds copies of all that StyleSheet::StyleRule::filter asks about an element, so no anatomical
// structure has to exist and the element depends on no other object's lifetime.
struct SheetElement
{
	std::string structure;
	Properties structureAttributes;
	ContentType type;
	std::string name;
	Properties attributes;
	std::set<std::string> pseudoClasses;
};

std::vector<SheetElement> collection(int structures, int elementsPerStructure)
{
	std::vector<std::string> identifiers;
	for (const auto& entry : AnatomiesInfo::instance().anatomiesMap())
		identifiers.push_back(entry.first);
	// Elements take these types in turn, so ten elements per structure give two of each type.
	const ContentType types[] = {ContentType::Meshes, ContentType::Keypoints, ContentType::PointClouds,
		ContentType::Splines, ContentType::Graphs};
	std::vector<SheetElement> elements;
	for (int s = 0; s < structures; ++s)
	{
		Properties structureAttributes;
		structureAttributes.setParamText("group", "g" + std::to_string(s % 50));
		if (s % 7 == 0)
			structureAttributes.setParamText("hidden", "false");
		const std::string identifier = s % 2 ? identifiers[static_cast<std::size_t>(s) % identifiers.size()]
											 : "structure" + std::to_string(s);
		// Structure 0 alone is focused and selected, so the ":focus" rules of the extra sheet can
		// match only its elements, while the ":!selected" ones pass it over.
		const std::set<std::string> pseudo = s == 0
			? std::set<std::string>{"focus", "selected", "any-selected", "!is2d", "!projective"}
			: std::set<std::string>{"!focus", "!selected", "any-selected", "!is2d", "!projective"};
		for (int e = 0; e < elementsPerStructure; ++e)
		{
			SheetElement element{identifier, structureAttributes, types[e % 5], "point" + std::to_string(e), Properties(),
				pseudo};
			element.attributes.setParamText("label", std::to_string(e));
			// Elements 0, 4 and 8 of ten carry their own colour, which the merge has to reconcile
			// with colours from the rules.
			if (e % 4 == 0)
				element.attributes.setParamText("color", "0.2 0.4 0.6");
			elements.push_back(std::move(element));
		}
	}
	return elements;
}

// First narrows the rules to those matching the element, then merges them with the element's own
// attributes, passed by reference wrapper. The rules are pointers, so the sheets they were
// gathered from must still be alive.
Properties combinedStyles(const std::vector<const StyleSheet::StyleRule*>& rules, const SheetElement& e)
{
	const auto matching = StyleSheet::StyleRule::filter(rules, e.structure, e.structureAttributes, e.type, e.name,
		e.attributes, e.pseudoClasses);
	return StyleSheet::StyleRule::combine(matching, std::cref(e.attributes));
}
}

static void BM_CombinedStylesPerElement(benchmark::State& state)
{
	const std::vector<StyleSheet> sheets = benchSheets();
	const std::vector<SheetElement> elements = collection(10, 10);
	std::size_t i = 0;
	for (auto _ : state)
	{
		// Gathered anew for each element, so this benchmark charges the whole gathering cost to a
		// single element. The restyle below gathers once per pass and spreads that cost over 1000
		// elements.
		const auto rules = StyleSheet::enabledRules(sheets);
		benchmark::DoNotOptimize(combinedStyles(rules, elements[i]));
		i = (i + 1) % elements.size();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CombinedStylesPerElement);

static void BM_Restyle100Structures10Elements(benchmark::State& state)
{
	const std::vector<StyleSheet> sheets = benchSheets();
	const std::vector<SheetElement> elements = collection(100, 10);
	for (auto _ : state)
	{
		// Inside the timed loop but outside the element loop: one gathering serves the whole pass.
		const auto rules = StyleSheet::enabledRules(sheets);
		for (const SheetElement& element : elements)
			benchmark::DoNotOptimize(combinedStyles(rules, element));
	}
	state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(elements.size()));
}
BENCHMARK(BM_Restyle100Structures10Elements)->Unit(benchmark::kMillisecond);

static void BM_BuildDefaultSheets(benchmark::State& state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(defaultStyleSheets());
}
BENCHMARK(BM_BuildDefaultSheets)->Unit(benchmark::kMicrosecond);

static void BM_SaveAndLoadDefaultSheets(benchmark::State& state)
{
	const std::vector<StyleSheet> sheets = defaultStyleSheets();
	for (auto _ : state)
	{
		for (const StyleSheet& sheet : sheets)
		{
			// Both objects are new for each sheet, so no round trip finds values left by the one
			// before. The sheet must write its configuration before the loaded one reads it.
			Properties saved;
			sheet.configuration(&saved);
			StyleSheet loaded;
			loaded.configure(&saved);
			benchmark::DoNotOptimize(loaded);
		}
	}
}
BENCHMARK(BM_SaveAndLoadDefaultSheets)->Unit(benchmark::kMicrosecond);

static void BM_ParseSelector(benchmark::State& state)
{
	// Two alternatives split by the comma: the first combines a type, an identifier, an element
	// name, both bracket forms and two pseudo-classes, the second is a bare type. The raw string
	// keeps the quotes free of escapes.
	const std::string text = R"(Meshes#Kestrion.Liver/surface[side="left"][[hidden="true"]]:!selected:focus,Keypoints)";
	for (auto _ : state)
		benchmark::DoNotOptimize(Selector::parse(text));
}
BENCHMARK(BM_ParseSelector);

// Hostile selector texts: a list whose first piece is already empty is refused at once, whatever
// follows; a long valid list costs one parse per alternative.
static void BM_RefuseSelectorOfCommas(benchmark::State& state)
{
	// Nothing but commas, so the first piece is empty at every length. The complexity fit shows
	// whether the time to refuse depends on the length.
	const std::string text(static_cast<std::size_t>(state.range(0)), ',');
	for (auto _ : state)
		benchmark::DoNotOptimize(Selector::parse(text));
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RefuseSelectorOfCommas)->RangeMultiplier(100)->Range(1'000, 10'000'000)->Complexity();

static void BM_ParseSelectorAtTheLengthCap(benchmark::State& state)
{
	// Each ",*" adds one alternative and two characters. The loop stops before the text would pass
	// the cap, so it ends at the cap or one character short: a cap of 11 would give lengths 6, 8
	// and 10.
	std::string text = "Meshes";
	while (text.size() + 2 <= Selector::maxTextLength)
		text += ",*";
	for (auto _ : state)
		benchmark::DoNotOptimize(Selector::parse(text));
}
BENCHMARK(BM_ParseSelectorAtTheLengthCap)->Unit(benchmark::kMillisecond);
