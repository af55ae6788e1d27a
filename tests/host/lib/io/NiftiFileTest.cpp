/*
 * Writes small synthetic image sets through NiftiFile, reads them back, and compares elements,
 * geometry, intensity mapping and log messages. Sets come from one builder with a predictable
 * element pattern. Tests of the reader mostly take the bytes of a good file, overwrite header
 * fields at fixed offsets with a raw byte patcher, and read the result, while a second builder
 * assembles a NIfTI-2 file by hand. Refusals are checked by a failed result together with the
 * logged text, so changing an error or warning message in the reader or writer means changing the
 * expectation here. The last test measures memory instead, by writing and reading under a cap on
 * the address space.
 */
#include "tests/support/LogCapture.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/image/ExplicitIntensityMask.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/io/KestrionFileBytes.h"
#include "host/lib/io/NiftiFile.h"

#include "tests/support/Files.h"
#include "tests/support/MemoryCap.h"
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>

namespace Kestrion
{
namespace
{
// A rigid placement that is oblique to the y and z axes and has a different offset on each axis,
// so a transposed rotation, a swapped axis or a lost sign changes the matrix that comes back.
Eigen::Matrix4d placement()
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.7, Eigen::Vector3d(0, 1, 2).normalized()).toRotationMatrix();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(-40.5, 12, 3.25);
	return m;
}

/// A set of `frames` frames of X × Y × Z voxels, `channels` channels, with distinct elements.
template <typename T>
std::unique_ptr<SharedImageSet> imageSet(int x, int y, int z, int channels, int frames)
{
	auto set = std::make_unique<SharedImageSet>();
	ImageDescriptor descriptor(Utils::pixelTypeId<T>(), x, y, z, channels);
	// The three spacings differ, so mixed-up axes show, and each is exact in single precision, so
	// storing them in a NIfTI-1 header loses nothing.
	descriptor.setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0), true);
	for (int f = 0; f < frames; ++f)
	{
		auto image = std::make_shared<SharedImage>(descriptor);
		auto* typed = static_cast<TypedImage<T>*>(image->mem());
		// Values stay within 0 to 250 and so fit every element type used here. Frame 0 starts 0,
		// 37, 74, 111 and frame 1 starts 11, 48, 85, so neighbours and frames differ; the pattern
		// repeats after 251 elements. The memory test at the end recomputes this formula for frame
		// 0, so the two must change together.
		for (std::uint64_t i = 0; i < typed->size(); ++i)
			(*typed)[i] = static_cast<T>((i * 37 + static_cast<std::uint64_t>(f) * 11) % 251);
		image->setMatrixToWorld(placement());
		set->add(image);
	}
	return set;
}

// Compares frame count, then each frame's raw element bytes. Placement, spacing and shift or scale
// are left to the tests that care about them.
bool sameElements(const SharedImageSet& a, const SharedImageSet& b)
{
	if (a.size() != b.size())
		return false;
	for (int f = 0; f < a.size(); ++f)
	{
		const MemImage* ma = a.get(f)->mem();
		const MemImage* mb = b.get(f)->mem();
		// The descriptors are compared first because memcmp reads as many bytes from the second
		// frame as the first one holds; the short circuit keeps it from running on buffers of
		// different layout.
		if (!a.get(f)->descriptor().isPixelBufferCompatible(b.get(f)->descriptor()) || std::memcmp(ma->data(), mb->data(), ma->byteSize()) != 0)
			return false;
	}
	return true;
}

// Overwrites a header field in place with the machine's own byte order. The whole value must lie
// inside the string. Callers spell out T because it sets the width: patch<short>(bytes, 254, 0)
// writes two bytes, whereas a deduced int would write four and spill into the field behind it.
template <typename T>
void patch(std::string& bytes, std::size_t offset, T value)
{
	std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// googletest builds a new fixture for each test, so names such as base.nii can recur in several
// tests while each has its own folder object.
class Nifti : public ::testing::Test
{
protected:
	std::string path(const std::string& name) const { return m_folder.path().string() + "/" + name; }
	Filesystem::TemporaryDirectory m_folder;
};
using NiftiDeathTest = Nifti;

TEST_F(Nifti, LayoutPlacementAndMappingSurviveARoundTrip)
{
	// The four sets cover a shifted and scaled volume, several frames, several channels combined
	// with several frames, and a single slice. They also use four different element types.
	auto volume = imageSet<unsigned short>(5, 4, 3, 1, 1);
	volume->get(0)->setShiftScale(1024, 0.5);
	auto frames = imageSet<float>(3, 2, 4, 1, 3);
	auto channels = imageSet<unsigned char>(4, 3, 2, 3, 2);
	auto flat = imageSet<short>(6, 5, 1, 1, 1);
	for (const auto& [name, set] : {std::pair<const char*, SharedImageSet*>{"volume", volume.get()}, {"frames", frames.get()},
			 {"channels", channels.get()}, {"flat", flat.get()}})
	{
		SCOPED_TRACE(name);
		ASSERT_TRUE(NiftiFile::write(*set, path(std::string(name) + ".nii")));
		const std::unique_ptr<SharedImageSet> back = NiftiFile::read(path(std::string(name) + ".nii"));
		ASSERT_TRUE(back);
		// No name is stored by the test itself: the set read back is expected to be called after
		// the file, without its extension.
		EXPECT_EQ(back->name(), name);
		EXPECT_TRUE(sameElements(*set, *back));
		const ImageDescriptor& d = back->get(0)->descriptor();
		EXPECT_EQ(d.pixelType(), set->get(0)->descriptor().pixelType());
		EXPECT_EQ(d.channels(), set->get(0)->descriptor().channels());
		EXPECT_TRUE(d.isMetric());
		EXPECT_TRUE(d.spacing().isApprox(set->get(0)->descriptor().spacing()));
		EXPECT_NEAR(d.shift(), set->get(0)->descriptor().shift(), 1e-9);
		EXPECT_NEAR(d.scale(), set->get(0)->descriptor().scale(), 1e-7);
		// The header keeps the sform in single precision.
		EXPECT_LE((back->matrixToWorld() - set->matrixToWorld()).cwiseAbs().maxCoeff(), 1e-5);
	}
}

// One file has one placement for all its frames, so a set whose second frame is moved by 1 along x
// is refused, as is a set with no frames. Each refusal logs exactly one error, and the refused
// write leaves no file behind.
TEST_F(Nifti, SetsThatAreNotOneGridAreNotWritten)
{
	auto set = imageSet<float>(3, 3, 3, 1, 2);
	Eigen::Matrix4d moved = placement();
	moved(0, 3) += 1;
	set->get(1)->setMatrixToWorld(moved);
	Log::ScopedCapture log;
	EXPECT_FALSE(NiftiFile::write(*set, path("moved.nii")));
	EXPECT_FALSE(NiftiFile::write(SharedImageSet(), path("empty.nii")));
	EXPECT_EQ(log.texts(Log::Error).size(), 2u);
	EXPECT_FALSE(std::filesystem::exists(path("moved.nii")));
}

TEST_F(Nifti, WhatTheHeaderCannotHoldIsNotWritten)
{
	// Each of these was written, and then refused on reading or read without its mapping.
	struct Case
	{
		const char* label;
		std::function<std::unique_ptr<SharedImageSet>()> make;
		std::string error;
	};
	// Builds a factory rather than a set, so each case makes its image inside the loop. The inner
	// lambda copies spoil, since the argument it came from is gone by the time the factory runs.
	const auto spoiled = [](const std::function<void(SharedImage&)>& spoil) {
		return [spoil] {
			auto set = imageSet<short>(2, 2, 2, 1, 1);
			spoil(*set->get(0));
			return set;
		};
	};
	const auto spacing = [](const Eigen::Vector3d& value) {
		// ASSERT_TRUE returns from the enclosing function, here the lambda, which must therefore
		// return void. A failure is recorded, but the test goes on to the write.
		return [value](SharedImage& image) { ASSERT_TRUE(image.setSpacing(value, true)); };
	};
	const std::string single = " does not fit the header's single precision";
	// The values are ordinary doubles that do not survive conversion to float: 1e39 and 1e50
	// exceed the largest float, about 3.4e38, and become infinite, while 1e-46 and 1e-50 lie below
	// the smallest one, about 1.4e-45, and become zero. The channel case uses a single voxel, so
	// 1025 channels cost just 1025 bytes.
	const std::vector<Case> cases = {
		{"many channels", [] { return imageSet<unsigned char>(1, 1, 1, 1025, 1); }, "1025 channels, more than the 1024 an image may have"},
		{"tiny spacing", spoiled(spacing({1, 1e-46, 1})), "a voxel spacing" + single},
		{"huge spacing", spoiled(spacing({1e39, 1, 1})), "a voxel spacing" + single},
		{"tiny scale", spoiled([](SharedImage& i) { ASSERT_TRUE(i.setShiftScale(0, 1e-50)); }), "the intensity mapping" + single},
		{"huge scale", spoiled([](SharedImage& i) { ASSERT_TRUE(i.setShiftScale(0, 1e50)); }), "the intensity mapping" + single},
		{"huge shift", spoiled([](SharedImage& i) { ASSERT_TRUE(i.setShiftScale(-1e39, 1)); }), "the intensity mapping" + single},
		{"far placement", spoiled([](SharedImage& i) {
			 Eigen::Matrix4d m = placement();
			 m(1, 3) = 1e39;
			 ASSERT_TRUE(i.setMatrixToWorld(m));
		 }),
			"the placement" + single},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.label);
		const std::unique_ptr<SharedImageSet> set = c.make();
		Log::ScopedCapture log;
		EXPECT_FALSE(NiftiFile::write(*set, path("spoiled.nii")));
		// Comparing the whole list demands exactly one error with this exact text, so a second
		// message for the same cause fails too.
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"Failed to write NIfTI file " + path("spoiled.nii") + ": " + c.error});
		EXPECT_FALSE(std::filesystem::exists(path("spoiled.nii")));
	}
}

TEST_F(Nifti, AMaskTheFileCannotHoldIsNamedWhenLeftOut)
{
	auto set = imageSet<float>(2, 2, 2, 1, 2);
	// The mask sits on frame 1, not frame 0, so the warning has to name the right frame. Unlike a
	// bad grid, a mask does not stop the write: the elements are saved and the loss is reported.
	set->setMask(std::make_shared<ExplicitIntensityMask>(*set->get(1), set->get(1)->clone()), 1);
	Log::ScopedCapture log;
	ASSERT_TRUE(NiftiFile::write(*set, path("masked.nii")));
	EXPECT_EQ(log.texts(Log::Warning),
		std::vector<std::string>{"Skipping the deformation or mask of frame 1 of image set '" + set->name() + "': NIfTI files keep only the elements"});
}

// With both placement codes cleared, spacing and unit are all that is left to place the image. The
// builder's 0.5, 0.75 and 2 read as metres become 500, 750 and 2000 millimetres, and the origin
// voxel is expected at the world's origin.
TEST_F(Nifti, HeadersFromOtherWritersArePlacedByQformOrSpacing)
{
	auto set = imageSet<short>(4, 4, 4, 1, 1);
	ASSERT_TRUE(NiftiFile::write(*set, path("base.nii")));
	std::string bytes = Testing::readFileBytes(path("base.nii"));
	patch<short>(bytes, 254, 0); // no sform
	patch<short>(bytes, 252, 0); // no qform
	patch<char>(bytes, 123, 1);  // metres
	std::ofstream(path("spacing.nii"), std::ios::binary) << bytes;
	const std::unique_ptr<SharedImageSet> back = NiftiFile::read(path("spacing.nii"));
	ASSERT_TRUE(back);
	const ImageDescriptorWorld& d = back->get(0)->descriptorWorld();
	EXPECT_TRUE(d.spacing().isApprox(Eigen::Vector3d(500, 750, 2000)));
	// The spacing steps along the file's RAS axes, which are our −x and −y.
	EXPECT_TRUE((d.pixelToWorldMatrix() * Eigen::Vector4d(1, 1, 1, 1)).isApprox(Eigen::Vector4d(-500, -750, 2000, 1)));
}

TEST_F(Nifti, TheFileWorldIsRasAndOursIsLps)
{
	// An sform as another tool writes it: voxel (i, j, k) ↦ RAS millimetres.
	auto set = imageSet<short>(4, 3, 2, 1, 1);
	ASSERT_TRUE(NiftiFile::write(*set, path("base.nii")));
	std::string bytes = Testing::readFileBytes(path("base.nii"));
	Eigen::Matrix<float, 3, 4> sform;
	// The first voxel axis runs along the second world axis and the second along the first, one of
	// them backwards, so neither a diagonal shortcut nor a sign slip would pass. Voxel (3, 1, 0)
	// maps to RAS (10.75, -21.5, 30), hence LPS (-10.75, 21.5, 30).
	sform << 0, 0.75f, 0, 10, -0.5f, 0, 0, -20, 0, 0, 2, 30;
	// The file stores three rows of four floats from byte 280, while Eigen keeps this matrix by
	// columns, so the entries are written one by one. Row 1, column 3 goes to 280 + 16 + 12 = 308.
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 4; ++c)
			patch<float>(bytes, 280 + 16 * static_cast<std::size_t>(r) + 4 * static_cast<std::size_t>(c), sform(r, c));
	std::ofstream(path("ras.nii"), std::ios::binary) << bytes;

	const std::unique_ptr<SharedImageSet> read = NiftiFile::read(path("ras.nii"));
	ASSERT_TRUE(read);
	const Eigen::Matrix4d voxelToWorld = read->get(0)->descriptorWorld().pixelToWorldMatrix();
	for (const Eigen::Vector3d& voxel : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(3, 1, 0), Eigen::Vector3d(2, 2, 1)})
	{
		const Eigen::Vector3d ras = sform.cast<double>() * voxel.homogeneous();
		const Eigen::Vector3d lps(-ras.x(), -ras.y(), ras.z());
		EXPECT_TRUE((voxelToWorld * voxel.homogeneous()).head<3>().isApprox(lps)) << voxel.transpose();
	}

	// Written back, the file holds the RAS placement it came with.
	ASSERT_TRUE(NiftiFile::write(*read, path("back.nii")));
	const std::string back = Testing::readFileBytes(path("back.nii"));
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 4; ++c)
		{
			float value = 0;
			// Copied out rather than read through a float pointer, since the string gives no
			// alignment or type guarantee for those bytes.
			std::memcpy(&value, back.data() + 280 + 16 * r + 4 * c, sizeof value);
			EXPECT_FLOAT_EQ(value, sform(r, c)) << r << ", " << c;
		}
}

TEST_F(Nifti, UnsignedByteImagesWithTheLabelIntentAreLabelMaps)
{
	auto labels = imageSet<unsigned char>(3, 2, 2, 1, 1);
	auto& values = dynamic_cast<TypedImage<unsigned char>&>(*labels->get(0)->mem());
	// Clears the builder's pattern, so that the twelve voxels hold just the background 0 and the
	// two labels set next.
	std::fill(values.pointer(), values.pointer() + values.size(), 0);
	values[4] = 17;
	values[9] = 3;
	labels->setModality(Data::LabelMapModality);
	ASSERT_TRUE(NiftiFile::write(*labels, path("atlas.nii")));
	const std::unique_ptr<SharedImageSet> atlas = NiftiFile::read(path("atlas.nii"));
	ASSERT_TRUE(atlas);
	EXPECT_EQ(atlas->modality(), Data::LabelMapModality);
	const auto* names = atlas->components().get<LabelDataComponent>();
	ASSERT_NE(names, nullptr);
	std::vector<int> present;
	for (const auto& [value, config] : names->labelConfigs())
		present.push_back(value);
	// Label entries are expected for the values that occur in the voxels, background included, and
	// in ascending order; the numbers between them get none.
	EXPECT_EQ(present, (std::vector<int>{0, 3, 17}));
	EXPECT_EQ(names->labelConfig(17).name, "Label17");

	// Without the intent, or with it on wider values, an image stays an image.
	labels->setModality(Data::NoModality);
	ASSERT_TRUE(NiftiFile::write(*labels, path("plain.nii")));
	auto wide = imageSet<short>(3, 2, 2, 1, 1);
	ASSERT_TRUE(NiftiFile::write(*wide, path("wide.nii")));
	std::string bytes = Testing::readFileBytes(path("wide.nii"));
	patch<short>(bytes, 68, 1002); // the label intent
	std::ofstream(path("wide.nii"), std::ios::binary) << bytes;
	for (const char* name : {"plain.nii", "wide.nii"})
	{
		const std::unique_ptr<SharedImageSet> back = NiftiFile::read(path(name));
		ASSERT_TRUE(back) << name;
		EXPECT_EQ(back->modality(), Data::NoModality) << name;
		EXPECT_EQ(back->components().get<LabelDataComponent>(), nullptr) << name;
	}
}

// Each case damages its own copy of one good file, so a case tests a single kind of damage. The
// expected reason shows that the intended check refused the file, not some other one.
TEST_F(Nifti, DamagedHeadersAreRefusedWithTheReason)
{
	auto set = imageSet<short>(4, 4, 4, 1, 1);
	ASSERT_TRUE(NiftiFile::write(*set, path("good.nii")));
	const std::string good = Testing::readFileBytes(path("good.nii"));
	struct Case
	{
		std::string name;
		std::function<void(std::string&)> damage;
		std::string reason;
	};
	// Dimensions are 16-bit fields from byte 40, the count first, so entry n lies at 40 + 2n and
	// the six-dimension case sets entry 6 at byte 52. The huge dimensions ask for 3000 × 3000 × 3
	// shorts, 54 million bytes, against the 128 the image has, and must be refused by comparing
	// with the file's length.
	const std::vector<Case> cases = {
		{"short", [](std::string& b) { b.resize(200); }, "too short for a NIfTI header"},
		{"gzip", [](std::string& b) { b[0] = '\x1f', b[1] = '\x8b'; }, "compressed files are not read"},
		{"foreign", [](std::string& b) { patch<int>(b, 0, 1234); }, "not a NIfTI file"},
		{"two files", [](std::string& b) { b.replace(344, 4, std::string("ni1\0", 4)); }, "not a single-file NIfTI-1 image"},
		{"offset beyond", [](std::string& b) { patch<float>(b, 108, 1e9f); }, "the data offset lies outside the file"},
		{"truncated data", [](std::string& b) { b.resize(b.size() - 10); }, "the file is shorter than its image"},
		{"huge dims", [](std::string& b) { patch<short>(b, 42, 3000), patch<short>(b, 44, 3000), patch<short>(b, 46, 3); },
			"the file is shorter than its image"},
		{"rgb", [](std::string& b) { patch<short>(b, 70, 128), patch<short>(b, 72, 24); }, "unsupported data type"},
		{"six dimensions", [](std::string& b) { patch<short>(b, 40, 6), patch<short>(b, 52, 2); }, "unsupported dimensions"},
		{"singular sform", [](std::string& b) { std::memset(b.data() + 280, 0, 48); }, "the placement matrix is not invertible"},
		{"nearly singular sform",
			[](std::string& b) {
				// The determinant of this placement is 1e-13: not zero, yet expected to count as
				// not invertible. A plain test against zero would let it through.
				const float rows[12] = {1, 1, 0, 0, 0, 1e-13f, 0, 0, 0, 0, 1, 0};
				std::memcpy(b.data() + 280, rows, sizeof rows);
			},
			"the placement matrix is not invertible"},
		{"eight dimensions", [](std::string& b) { patch<short>(b, 40, 8); }, "unsupported dimensions"},
		{"zero dimension", [](std::string& b) { patch<short>(b, 44, 0); }, "unsupported dimensions"},
		{"zero spacing", [](std::string& b) { patch<float>(b, 80, 0.f); }, "a voxel spacing is zero or not a number"},
		{"NaN spacing", [](std::string& b) { patch<float>(b, 84, std::nanf("")); }, "a voxel spacing is zero or not a number"},
		{"offset inside header", [](std::string& b) { patch<float>(b, 108, 100.f); }, "the data offset lies outside the file"},
		{"fractional offset", [](std::string& b) { patch<float>(b, 108, 352.5f); }, "the data offset is not a whole number of bytes"},
		{"infinite spacing", [](std::string& b) { patch<float>(b, 84, std::numeric_limits<float>::infinity()); },
			"a voxel spacing is zero or not a number"},
	};
	for (const Case& c : cases)
	{
		std::string bytes = good;
		c.damage(bytes);
		const std::string target = path(c.name + ".nii");
		std::ofstream(target, std::ios::binary) << bytes;
		Log::ScopedCapture log;
		::testing::internal::CaptureStderr();
		EXPECT_FALSE(NiftiFile::read(target)) << c.name;
		// The reason has to arrive through the log; nothing may be printed straight to standard
		// error, by the reader or by the library beneath it.
		EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
		ASSERT_FALSE(log.texts(Log::Error).empty()) << c.name;
		// rfind with position 0 matches at the start alone, so this is a prefix test: the message
		// may carry further detail after the reason.
		EXPECT_EQ(log.texts(Log::Error).front().rfind("Failed to read NIfTI file " + target + ": " + c.reason, 0), 0u) << log.texts().front();
	}
}
/// A single-file NIfTI-2 image of 3 × 2 × 2 bytes, placed by its sform.
std::string nifti2(std::int64_t ndim)
{
	// The header takes 540 bytes and four zero bytes follow it to say that there are no
	// extensions, so the data starts at 544, the offset stored at byte 168.
	std::string b(544, '\0');
	patch<std::int32_t>(b, 0, 540);
	// The length is given explicitly because the signature contains a zero byte, at which a plain
	// literal would end.
	b.replace(4, 8, std::string("n+2\0\r\n\032\n", 8));
	patch<std::int16_t>(b, 12, 2); // unsigned bytes
	patch<std::int16_t>(b, 14, 8);
	// The count comes from the caller unchecked, while the sizes and the twelve data bytes always
	// describe 3 × 2 × 2. A bad count is thus the one thing wrong with the file.
	const std::int64_t dims[8] = {ndim, 3, 2, 2, 1, 1, 1, 1};
	const double spacing[8] = {1, 0.5, 0.5, 2, 1, 1, 1, 1};
	std::memcpy(b.data() + 16, dims, sizeof dims);
	std::memcpy(b.data() + 104, spacing, sizeof spacing);
	patch<std::int64_t>(b, 168, 544);
	patch<double>(b, 176, 1.0); // slope
	patch<std::int32_t>(b, 348, 1); // sform
	// Fills the diagonal of the sform, whose rows are four doubles long: bytes 400, 440 and 480.
	// Spacing entry 0 is not an axis, hence r + 1.
	for (int r = 0; r < 3; ++r)
		patch<double>(b, 400 + 32 * r + 8 * r, spacing[r + 1]);
	patch<std::int32_t>(b, 500, 2); // millimetres
	return b + std::string(12, '\x07');
}

TEST_F(Nifti, HeadersAreCheckedBeforeTheLibraryTrustsThem)
{
	// The unspoiled file must load first; otherwise the refusals below could come from a mistake
	// in the hand-built header.
	std::ofstream(path("two.nii"), std::ios::binary) << nifti2(3);
	const std::unique_ptr<SharedImageSet> two = NiftiFile::read(path("two.nii"));
	ASSERT_TRUE(two);
	EXPECT_EQ(two->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 2, 2));
	EXPECT_TRUE(two->get(0)->descriptor().spacing().isApprox(Eigen::Vector3d(0.5, 0.5, 2)));

	// The library copies dim[0] entries into arrays of eight: more would overwrite its stack.
	for (const std::int64_t ndim : {std::int64_t(9), std::int64_t(1) << 40, std::int64_t(-1)})
	{
		std::ofstream(path("wide.nii"), std::ios::binary) << nifti2(ndim);
		Log::ScopedCapture log;
		EXPECT_FALSE(NiftiFile::read(path("wide.nii"))) << ndim;
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"Failed to read NIfTI file " + path("wide.nii") + ": unsupported dimensions"});
	}

	// Extensions cost the library time and memory without bound; the image does not need them.
	auto set = imageSet<short>(4, 4, 4, 1, 1);
	ASSERT_TRUE(NiftiFile::write(*set, path("plain.nii")));
	std::string bytes = Testing::readFileBytes(path("plain.nii"));
	std::string extensions;
	// Ten thousand extensions of the minimum 16 bytes, each holding its own size, a code and eight
	// bytes of content, add 160000 bytes between header and data.
	for (int i = 0; i < 10000; ++i)
	{
		std::string extension(16, '\0');
		patch<std::int32_t>(extension, 0, 16);
		patch<std::int32_t>(extension, 4, 6);
		extensions += extension;
	}
	// A nonzero byte 348 announces extensions. The data offset must grow by the inserted length as
	// well, to 160352, which a float still holds exactly; with the old offset the extensions would
	// be read as voxels.
	bytes[348] = 1;
	bytes.insert(352, extensions);
	patch<float>(bytes, 108, static_cast<float>(352 + extensions.size()));
	std::ofstream(path("extended.nii"), std::ios::binary) << bytes;
	const std::unique_ptr<SharedImageSet> extended = NiftiFile::read(path("extended.nii"));
	ASSERT_TRUE(extended);
	EXPECT_TRUE(sameElements(*set, *extended));
}

// A spacing the file holds as a finite number can leave the doubles once it is turned into
// millimetres; the image must not then be read with some other spacing.
TEST_F(Nifti, ASpacingThatIsNoNumberInMillimetresIsRefused)
{
	struct Case
	{
		const char* name;
		double spacing;
		std::int32_t unit;
	};
	// 1e306 metres times 1000 passes the largest double, about 1.8e308, and becomes infinite.
	// 4.9e-324 is the smallest positive double, and dividing it by 1000 for microns gives zero.
	// Both pass a check made on the stored value, so the converted one has to be checked.
	for (const Case& c : {Case{"metres", 1e306, 1}, Case{"microns", 4.9e-324, 3}})
	{
		std::string bytes = nifti2(3);
		patch<double>(bytes, 104 + 8, c.spacing);
		patch<std::int32_t>(bytes, 500, c.unit);
		const std::string target = path(std::string(c.name) + ".nii");
		std::ofstream(target, std::ios::binary) << bytes;
		Log::ScopedCapture log;
		EXPECT_FALSE(NiftiFile::read(target)) << c.name;
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"Failed to read NIfTI file " + target + ": a voxel spacing is out of range in millimetres"})
			<< c.name;
	}
}

TEST_F(Nifti, ANegativeSpacingIsTakenBySizeWithAWarning)
{
	auto set = imageSet<short>(4, 4, 4, 1, 1);
	ASSERT_TRUE(NiftiFile::write(*set, path("base.nii")));
	const std::string base = Testing::readFileBytes(path("base.nii"));
	// Placed by the spacing alone, or by a qform that does not turn the axes.
	for (const short qform : {0, 1})
	{
		SCOPED_TRACE(qform);
		std::string bytes = base;
		patch<short>(bytes, 254, 0); // no sform
		patch<short>(bytes, 252, qform);
		patch<float>(bytes, 76, 1.0f); // qfac
		// Zeroes the six floats from byte 256 to 279. A zero quaternion part means no rotation, so
		// with code 1 the qform should place the image just as the spacing alone does with code 0.
		for (int i = 0; i < 6; ++i)
			patch<float>(bytes, 256 + 4 * static_cast<std::size_t>(i), 0.0f); // quaternion and offset
		patch<float>(bytes, 80, -0.5f);
		std::ofstream(path("negative.nii"), std::ios::binary) << bytes;
		Log::ScopedCapture log;
		const std::unique_ptr<SharedImageSet> back = NiftiFile::read(path("negative.nii"));
		ASSERT_TRUE(back);
		const ImageDescriptorWorld& d = back->get(0)->descriptorWorld();
		// Only the sign along the first axis is dropped. Were it kept in the matrix, one step
		// would go to +0.5 along our x instead of the -0.5 expected next.
		EXPECT_TRUE(d.spacing().isApprox(Eigen::Vector3d(0.5, 0.75, 2)));
		// The world steps by that size too, along the file's right-to-left axis (our −x).
		EXPECT_TRUE((d.pixelToWorldMatrix() * Eigen::Vector4d(1, 0, 0, 0)).isApprox(Eigen::Vector4d(-0.5, 0, 0, 0)));
		EXPECT_EQ(log.texts(Log::Warning),
			std::vector<std::string>{"Using the size of the negative voxel spacing -0.5 along axis 0 of NIfTI file " + path("negative.nii")});
	}
}

// googletest runs suites whose names end in DeathTest ahead of the others. The cap would otherwise
// stay in force for later tests, so the measured work runs in a child process that ends with its
// own exit code.
TEST_F(NiftiDeathTest, ChannelsMoveBetweenFileAndImageWithoutACopyOfAChannel)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// Two channels of 72 MB, which the file holds one after the other and memory interleaved. A
	// copy of one is larger than the heaps of other threads, which have room mapped already.
	auto set = imageSet<float>(256, 256, 288, 2, 1);
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// In the threadsafe style the child starts the test program anew and runs this test up to
	// here, so it builds its own set. The set is released before reading, which is why the result
	// is checked against the builder's formula rather than against the set. std::_Exit runs no
	// destructors, so the folder is removed by hand first.
	EXPECT_EXIT(
		{
			// 16 MB to spare: writing takes no copy of a channel.
			Testing::capAddressSpace(std::uint64_t(16) << 20);
			const bool written = NiftiFile::write(*set, path("channels.nii"));
			set.reset();
			// Room for the image read and 16 MB: reading takes no copy of a channel either.
			Testing::capAddressSpace(std::uint64_t(160) << 20);
			const std::unique_ptr<SharedImageSet> back = written ? NiftiFile::read(path("channels.nii")) : nullptr;
			bool same = back && back->size() == 1 && back->get(0)->descriptor().channels() == 2;
			// The elements imageSet gives frame 0.
			const auto* elements = same ? static_cast<const TypedImage<float>*>(back->get(0)->mem()) : nullptr;
			for (std::uint64_t i = 0; same && i < elements->size(); ++i)
				same = (*elements)[i] == static_cast<float>((i * 37) % 251);
			std::filesystem::remove_all(m_folder.path().string());
			std::_Exit(same ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}
}
}
