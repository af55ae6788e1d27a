// A label map from another tool, with the world of NIfTI files (RAS), through everything a user
// does with it: read, shown, made a collection and painted back into a file. Its blocks must land
// where that tool places them, and the pictures' letters must name the sides they land on.
#include "anatomy/processing/ConvertToMultiLabelMap.h"
#include "anatomy/processing/GenericASCFromMultiLabelMap.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/DisplayHandlers.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/ImageDisplayHandler.h"
#include "host/lib/display/ViewOverlay.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/io/NiftiFile.h"
#include "host/lib/mesh/Mesh.h"
#include "tests/support/Files.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace Kestrion
{
namespace
{
constexpr int nx = 24, ny = 24, nz = 8;
constexpr std::size_t dataOffset = 352;

/// Voxel index ranges (inclusive) of the two blocks: label 1 towards low x, which NIfTI's RAS
/// world puts on the patient's left of the image's centre; label 2 towards high y, anterior.
struct Block
{
	int value;
	Eigen::Vector3i low, high;
};
const Block blocks[] = {{1, {2, 10, 2}, {5, 13, 5}}, {2, {10, 18, 2}, {13, 21, 5}}};

template <typename T>
void put(std::string& bytes, std::size_t at, T value)
{
	std::memcpy(&bytes[at], &value, sizeof value);
}

/// A NIfTI-1 label map as another tool writes it: unsigned bytes, the label intent, 1 mm voxels
/// and the identity sform (RAS millimetres = voxel indices).
std::string handMadeLabelMap()
{
	std::string bytes(dataOffset, '\0');
	put(bytes, 0, std::int32_t(348));
	const std::int16_t dim[8] = {3, nx, ny, nz, 1, 1, 1, 1};
	std::memcpy(&bytes[40], dim, sizeof dim);
	put(bytes, 68, std::int16_t(1002)); // label intent
	put(bytes, 70, std::int16_t(2));    // unsigned bytes
	put(bytes, 72, std::int16_t(8));
	const float pixdim[8] = {1, 1, 1, 1, 1, 1, 1, 1};
	std::memcpy(&bytes[76], pixdim, sizeof pixdim);
	put(bytes, 108, float(dataOffset));
	bytes[123] = 2; // millimetres
	put(bytes, 254, std::int16_t(1)); // sform code
	for (int r = 0; r < 3; ++r)
		put(bytes, 280 + 16 * static_cast<std::size_t>(r) + 4 * static_cast<std::size_t>(r), 1.0f);
	std::memcpy(&bytes[344], "n+1", 4);
	std::string voxels(static_cast<std::size_t>(nx * ny * nz), '\0');
	for (const Block& b : blocks)
		for (int k = b.low.z(); k <= b.high.z(); ++k)
			for (int j = b.low.y(); j <= b.high.y(); ++j)
				for (int i = b.low.x(); i <= b.high.x(); ++i)
					voxels[static_cast<std::size_t>((k * ny + j) * nx + i)] = static_cast<char>(b.value);
	return bytes + voxels;
}

/// What a NIfTI reader that follows the standard (such as nibabel) makes of a file: the sform's
/// rows, and for each label the mean of sform · (i, j, k, 1) over its voxels, in RAS.
std::map<int, Eigen::Vector3d> rasCentres(const std::string& file)
{
	Eigen::Matrix<double, 3, 4> sform;
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 4; ++c)
		{
			float value = 0;
			std::memcpy(&value, &file[280 + 16 * static_cast<std::size_t>(r) + 4 * static_cast<std::size_t>(c)], sizeof value);
			sform(r, c) = value;
		}
	std::map<int, Eigen::Vector3d> sums;
	std::map<int, int> counts;
	for (int k = 0; k < nz; ++k)
		for (int j = 0; j < ny; ++j)
			for (int i = 0; i < nx; ++i)
				if (const int value = static_cast<unsigned char>(file[dataOffset + static_cast<std::size_t>((k * ny + j) * nx + i)]))
				{
					sums.try_emplace(value, Eigen::Vector3d::Zero()).first->second += sform * Eigen::Vector4d(i, j, k, 1);
					++counts[value];
				}
	for (auto& [value, sum] : sums)
		sum /= counts[value];
	return sums;
}

Eigen::Vector3d lps(const Eigen::Vector3d& ras)
{
	return Eigen::Vector3d(-ras.x(), -ras.y(), ras.z());
}

/// The mean pixel (x right, y down) of a colour in an RGBA picture; none when it is absent.
std::optional<Eigen::Vector2d> pixelsOf(const std::vector<std::uint8_t>& rgba, int width, const Eigen::Vector4d& color)
{
	const Eigen::Vector3i bytes = (color.head<3>() * 255.0).array().round().cast<int>();
	Eigen::Vector2d sum = Eigen::Vector2d::Zero();
	int count = 0;
	for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
		if (rgba[i] == bytes.x() && rgba[i + 1] == bytes.y() && rgba[i + 2] == bytes.z())
		{
			const auto pixel = static_cast<int>(i / 4);
			sum += Eigen::Vector2d(pixel % width + 0.5, pixel / width + 0.5);
			++count;
		}
	return count > 0 ? std::optional<Eigen::Vector2d>(sum / count) : std::nullopt;
}

std::string letterAt(const std::vector<ViewOverlay::Placement>& placements, const std::function<bool(const Eigen::Vector2d&)>& where)
{
	for (std::size_t i = 0; i < placements.size(); ++i)
		if (placements[i].text.size() == 1 && where(placements[i].topLeft))
			return placements[i].text;
	return {};
}
}

TEST(PatientFrame, AHandMadeNiftiLabelMapLandsWhereItsRasPlacementSaysThroughReadRenderConvertAndWrite)
{
	KESTRION_REQUIRE_GL();
	Filesystem::TemporaryDirectory folder;
	const std::string input = folder.path().string() + "/blocks.nii";
	std::ofstream(input, std::ios::binary) << handMadeLabelMap();
	const std::map<int, Eigen::Vector3d> expected = rasCentres(Testing::readFileBytes(input));
	// The blocks as the standard reads them: label 1 8 mm to the patient's left of the image's
	// centre (−x in RAS), label 2 8 mm anterior of it (+y).
	ASSERT_TRUE(expected.at(1).isApprox(Eigen::Vector3d(3.5, 11.5, 3.5)));
	ASSERT_TRUE(expected.at(2).isApprox(Eigen::Vector3d(11.5, 19.5, 3.5)));

	// Read: our world is LPS, so the left block lies at larger x, the anterior one at smaller y.
	const std::unique_ptr<SharedImageSet> labels = NiftiFile::read(input);
	ASSERT_TRUE(labels);
	const Eigen::Matrix4d voxelToWorld = labels->get(0)->descriptorWorld().pixelToWorldMatrix();
	for (const Block& b : blocks)
	{
		const Eigen::Vector3d voxel = 0.5 * (b.low + b.high).cast<double>();
		EXPECT_TRUE((voxelToWorld * voxel.homogeneous()).head<3>().isApprox(lps(expected.at(b.value)))) << b.value;
	}
	const Eigen::Vector3d centre = labels->get(0)->matrixToWorld().block<3, 1>(0, 3);

	// Render: an axial cut through the blocks, with the letters a person reads it by.
	auto handlers = std::make_unique<GUI::DisplayHandlers>();
	handlers->add(std::make_unique<ImageDisplayHandler>());
	DisplayWidgetMulti display(std::move(handlers));
	auto slice = std::make_unique<GlSliceView>(true);
	slice->setSize(96, 96);
	slice->slice().setOrientation(GlSlice::Orientation::Axial, centre, 32.0);
	slice->setOrientationShown(true);
	InteractiveView* view = display.addView(std::move(slice));
	ASSERT_TRUE(view->showData(labels.get()));
	const std::vector<std::uint8_t> picture = view->glView().render();
	ASSERT_FALSE(picture.empty());
	const GL::ViewState camera = view->glView().viewState();
	const std::vector<ViewOverlay::Placement> letters = ViewOverlay::placements(camera, "", ViewOverlay::Orientation::EdgeLetters);
	const auto* names = labels->components().get<LabelDataComponent>();
	ASSERT_NE(names, nullptr);
	const std::optional<Eigen::Vector2d> left = pixelsOf(picture, 96, names->labelConfig(1).color);
	const std::optional<Eigen::Vector2d> anterior = pixelsOf(picture, 96, names->labelConfig(2).color);
	ASSERT_TRUE(left && anterior);
	EXPECT_LT((*left - camera.project(lps(expected.at(1))).head<2>()).norm(), 1.0);
	EXPECT_LT((*anterior - camera.project(lps(expected.at(2))).head<2>()).norm(), 1.0);
	// The left block towards the right edge, which reads "L"; the anterior one towards the top, "A".
	EXPECT_GT(left->x(), 60.0);
	EXPECT_EQ(letterAt(letters, [](const Eigen::Vector2d& at) { return at.x() > 80; }), "L");
	EXPECT_LT(anterior->y(), 36.0);
	EXPECT_EQ(letterAt(letters, [](const Eigen::Vector2d& at) { return at.y() < 10; }), "A");

	// Convert to a collection: each block's surface around the block.
	GenericASCFromMultiLabelMap toCollection(*labels, nullptr, std::nullopt);
	toCollection.compute();
	ASSERT_EQ(toCollection.status(), Algorithm::Success);
	std::unique_ptr<AnatomicalStructureCollection> collection = toCollection.takeOutput().extractFirst<AnatomicalStructureCollection>();
	ASSERT_TRUE(collection);
	for (const Block& b : blocks)
	{
		const AnatomicalStructure* structure = collection->anatomicalStructureByIdentifier("Label" + std::to_string(b.value));
		ASSERT_NE(structure, nullptr) << b.value;
		ASSERT_EQ(structure->meshes().size(), 1u) << b.value;
		const Mesh* mesh = structure->meshes().at("Kestrion.Segmentation").value().get();
		ASSERT_NE(mesh, nullptr) << b.value;
		EXPECT_LT((mesh->bounds().center() - lps(expected.at(b.value))).norm(), 0.5) << b.value;
	}

	// Write back, painted from the collection: the file places each block where the input did.
	ConvertToMultiLabelMap toLabels(*labels, *collection, std::nullopt);
	{
		// The empty "Background" structure takes a value of its own, with a warning.
		Log::ScopedCapture quiet;
		toLabels.compute();
	}
	ASSERT_EQ(toLabels.status(), Algorithm::Success);
	const std::unique_ptr<SharedImageSet> painted = toLabels.takeOutput().extractFirstImage();
	ASSERT_TRUE(painted);
	const std::string output = folder.path().string() + "/painted.nii";
	ASSERT_TRUE(NiftiFile::write(*painted, output));
	const std::map<int, Eigen::Vector3d> written = rasCentres(Testing::readFileBytes(output));
	int found = 0;
	for (const auto& [value, config] : painted->components().get<LabelDataComponent>()->labelConfigs())
		if (config.name == "Label1" || config.name == "Label2")
		{
			++found;
			ASSERT_TRUE(written.count(value)) << config.name;
			EXPECT_LT((written.at(value) - expected.at(config.name == "Label1" ? 1 : 2)).norm(), 0.5) << config.name;
		}
	EXPECT_EQ(found, 2);
}
}
