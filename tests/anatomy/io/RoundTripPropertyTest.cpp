// Native-file round trips of random collections: save → load → save gives the same bytes, and the
// loaded collection holds what was saved. A fixed seed runs in the suite; KESTRION_ROUNDTRIP_SEED
// and KESTRION_ROUNDTRIP_COUNT choose others for longer runs.
#include "IoFixture.h"

#include "tests/support/LogCapture.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>

namespace Kestrion
{
namespace
{
using namespace Testing;

// Gives the fallback when the variable is unset or empty. The text is read as a decimal number,
// and strtoull returns 0 when it does not begin with one.
std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback)
{
	const char* text = std::getenv(name);
	return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

/// Random collections that reach the corners of the structure block: legacy names beside their
/// current keys, entries without value or object, closed splines, meshes with and without face
/// labels and half-edge colours, Unicode and odd keys.
class RandomCollections
{
public:
	// All draws come from this one generator, so an added or removed draw changes everything
	// generated after it. A seed is sure to repeat its collections only with the same compiler and
	// standard library, since the standard leaves open how distributions compute their values and
	// in which order function arguments are evaluated.
	explicit RandomCollections(std::uint64_t seed)
		: m_random(seed)
	{
	}

	std::unique_ptr<GenericASC> collection()
	{
		auto collection = std::make_unique<GenericASC>(false);
		collection->setName(key());
		fill(*collection);
		const int count = uniform(0, 3);
		for (int i = 0; i < count; ++i)
		{
			auto structure = std::make_unique<GenericAnatomicalStructure>();
			fill(*structure);
			// The index in front keeps the keys apart when key() draws the same text twice, as in
			// "S0a b" and "S1a b".
			collection->addAnatomicalStructure(fmt::format("S{}{}", i, key()), std::move(structure));
		}
		return collection;
	}

private:
	// Both ends are included: uniform(0, 3) can give 3.
	int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
	bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }
	double number() { return std::uniform_real_distribution<double>(-100, 100)(m_random); }
	Eigen::Vector3d point() { return {number(), number(), number()}; }

	std::string key()
	{
		// The escaped bytes are UTF-8. The list also holds the empty key and "Attributes_0", which
		// has the form of the sub-block names that value stores write.
		static const char* const keys[] = {"Kestrion.Liver", "Kestrion.Spine", "Kestrion.BoundingBox.UpperLeft", "Leber \xc3\xa4\xc3\xb6 \xe2\x9c\x93",
			"a b", "", "x_0", "Attributes_0", "_"};
		// The upper bound is inclusive, hence the - 1: nine keys give indexes 0 to 8.
		return keys[uniform(0, static_cast<int>(std::size(keys)) - 1)];
	}

	/// Keys for one store. A legacy name only ever stands beside its current key: alone it is
	/// translated on loading, as older files need.
	std::vector<std::string> storeKeys(int count)
	{
		static const std::pair<const char*, const char*> legacy[] = {
			{"kestrion.liver", "Kestrion.Liver"}, {"kestrion.spine", "Kestrion.Spine"}, {"kestrion.EP.TopLeft", "Kestrion.BoundingBox.UpperLeft"}};
		std::vector<std::string> keys;
		// Keys may repeat. The stores then reach the same entry again, so the count is an upper
		// limit for the drawn keys.
		for (int i = 0; i < count; ++i)
			keys.push_back(key());
		if (chance(0.4))
		{
			const auto& [old, current] = legacy[uniform(0, 2)];
			keys.insert(keys.end(), {old, current});
		}
		return keys;
	}

	// The two draws are independent, so a block may end up with none, one or both of the
	// attributes.
	void attributes(Properties& target)
	{
		if (chance(0.5))
			target.setParam("confidence", number());
		if (chance(0.3))
			target.setParam("note", key());
	}

	std::unique_ptr<Mesh> mesh()
	{
		auto mesh = std::make_unique<Mesh>();
		const int faces = uniform(1, 3);
		std::vector<Eigen::Vector3d> vertices;
		std::vector<Mesh::Face> list;
		for (int f = 0; f < faces; ++f)
		{
			// Taken before the insertion, so it is the index of the first new vertex. Faces share
			// no vertices: face 0 uses 0, 1, 2 and face 1 uses 3, 4, 5.
			const auto v = static_cast<Mesh::Index>(vertices.size());
			vertices.insert(vertices.end(), {point(), point(), point()});
			list.push_back({v, v + 1, v + 2});
		}
		mesh->setGeometry(vertices, list);
		if (chance(0.5))
		{
			// One label for each face. The range goes up to 300, so some labels do not fit into a
			// single byte.
			std::vector<unsigned> labels;
			for (int f = 0; f < faces; ++f)
				labels.push_back(static_cast<unsigned>(uniform(0, 300)));
			mesh->setFaceLabels(labels);
		}
		if (chance(0.5))
		{
			std::vector<Eigen::Vector4f> colors;
			// Three half-edges for each triangle, so two faces need six colours.
			for (int c = 0; c < 3 * faces; ++c)
				colors.emplace_back(static_cast<float>(uniform(0, 255)) / 255.f, 0.5f, 0.25f, 1.f);
			mesh->setHalfedgeColors(colors);
		}
		return mesh;
	}

	template <typename Store, typename Make>
	void fillObjects(Store& store, Make make)
	{
		for (const std::string& key : storeKeys(uniform(0, 2)))
		{
			// The lookup alone creates the entry. Skipping the rest in a quarter of the cases
			// leaves a key without an object, which has to survive the round trip too. If the key
			// came up before, the earlier object stays.
			auto& entry = store[key];
			if (chance(0.25))
				continue;
			entry.set(make());
			entry.modifyAttributes([this](Properties& a) { attributes(a); });
		}
	}

	void fill(AnatomicalStructure& s)
	{
		// Dividing by 50 brings the angle into the range -2 to 2 radians.
		s.setMatrixToWorld(placement(number() / 50, point()), false);
		attributes(s.attributes());
		for (const std::string& key : storeKeys(uniform(0, 2)))
		{
			auto& entry = s.keypoints()[key];
			if (chance(0.25))
				continue;
			entry.set(point());
			entry.modifyAttributes([this](Properties& a) { attributes(a); });
		}
		for (const std::string& key : storeKeys(uniform(0, 2)))
			s.planes()[key].set(Eigen::Vector4d(0, 0, 1, number()));
		fillObjects(s.splines(), [this] {
			return std::make_unique<Spline>(std::vector<Eigen::Vector3d>{point(), point(), point()}, chance(0.5));
		});
		fillObjects(s.meshes(), [this] { return mesh(); });
		fillObjects(s.pointclouds(), [this] {
			return std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{point(), point()}, nullptr, nullptr, key());
		});
		// The count is 0 or 1, but storeKeys may still add a legacy pair, so up to three images
		// are possible.
		for (const std::string& key : storeKeys(chance(0.3) ? 1 : 0))
			s.images()[key].set(smallImage());
		if (chance(0.3))
		{
			AnatomicalStructureDeformation deformation(ScaledIso3(point(), Eigen::Matrix3d::Identity(), point(), 1.25));
			// key() is used directly, since it does not draw any of the legacy names; a lone
			// legacy name would be translated on loading and the comparison would fail.
			s.deformations()[key()].set(deformation);
		}
	}

	std::mt19937_64 m_random;
};

/// What a collection holds, in text: every store's keys with the state of their values.
std::string describe(const AnatomicalStructure& s)
{
	std::ostringstream out;
	const auto keys = [&out](const char* what, const auto& store, auto detail) {
		out << what << ":";
		// The value is handed to the detail function only when the entry is valid. The std::string
		// in the other branch also gives both branches a common type when the detail is a plain
		// literal.
		for (const auto& [key, entry] : store.entries)
			out << " [" << key << (entry.isValid() ? detail(entry.value()) : std::string(" empty")) << "]";
		out << "\n";
	};
	const auto none = [](const auto&) { return std::string(); };
	// Only x is printed. fmt writes the shortest text that reads back as the same double, so equal
	// text means an equal value.
	keys("keypoints", s.keypoints(), [](const Eigen::Vector3d& v) { return fmt::format(" {}", v.x()); });
	keys("planes", s.planes(), none);
	keys("splines", s.splines(), [](const std::unique_ptr<Spline>& spline) { return spline->isClosed() ? " closed" : " open"; });
	keys("meshes", s.meshes(), [](const std::unique_ptr<Mesh>& mesh) {
		std::string text = mesh->hasFaceLabels() ? " labels" : " no labels";
		// The label check is part of the loop condition, so a mesh without labels is never asked
		// for one.
		for (Mesh::Index f = 0; mesh->hasFaceLabels() && f < mesh->numberOfFaces(); ++f)
			text += fmt::format(" {}", mesh->faceLabel(f));
		return text;
	});
	keys("pointclouds", s.pointclouds(), none);
	keys("images", s.images(), none);
	keys("deformations", s.deformations(), none);
	return out.str();
}

std::string describe(const AnatomicalStructureCollection& collection)
{
	// The cast selects the overload for a single structure. Without it the call would pick this
	// function again and never end.
	std::string text = describe(static_cast<const AnatomicalStructure&>(collection));
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		text += collection.anatomicalStructure(i).identifier() + "\n" + describe(collection.anatomicalStructure(i));
	return text;
}

class RoundTripProperty : public FileBlocks
{
};

TEST_F(RoundTripProperty, SaveLoadSaveKeepsValuesAndBytes)
{
	const std::uint64_t seed = fromEnvironment("KESTRION_ROUNDTRIP_SEED", 20231);
	const std::uint64_t count = fromEnvironment("KESTRION_ROUNDTRIP_COUNT", 60);
	RandomCollections random(seed);
	// Loading a legacy name beside its current key logs a warning, and the random collections
	// contain such pairs; the capture spans the whole loop.
	Log::ScopedCapture quiet;
	for (std::uint64_t i = 0; i < count; ++i)
	{
		const std::unique_ptr<GenericASC> original = random.collection();
		const std::vector<char> first = saveToBytes(DataList{original.get()});
		ASSERT_FALSE(first.empty()) << "collection " << i << " of seed " << seed;
		std::optional<OwningDataList> loaded = loadFromBytes(first);
		ASSERT_TRUE(loaded && loaded->size() == 1) << "collection " << i << " of seed " << seed;
		const auto* back = dynamic_cast<const GenericASC*>(loaded->get(0));
		ASSERT_NE(back, nullptr);
		// The text comparison comes first because it shows which key or state differs.
		EXPECT_EQ(describe(*back), describe(*original)) << "collection " << i << " of seed " << seed;
		// The bytes also cover what the text leaves out, such as matrices, attributes and mesh
		// colours. Comparing inside EXPECT_TRUE keeps a failure from printing both byte vectors.
		EXPECT_TRUE(saveToBytes(loaded->dataList()) == first) << "collection " << i << " of seed " << seed;
	}
}
}
}
