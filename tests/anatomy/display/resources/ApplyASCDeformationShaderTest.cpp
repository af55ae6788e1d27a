/*
 * Checks the ApplyASCDeformation shader against a reference computed on the CPU in double
 * precision. A test builds a set of samples, lets the shader write the texture of a dense
 * deformation field, and reads the result back through the field's memory image or its
 * displacement query. The fixture registers the shader repository before the first program is
 * asked for. Its program cache lives through the whole test, so that the variants compiled for
 * different matrix counts can be counted.
 */
#include "anatomy/display/resources/Repository_KestrionAnatomyPluginShadersRepository.h"
#include "host/core/Resource.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/ProgramCache.h"
#include "host/gl/ShaderStorageBuffer.h"
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/SharedImage.h"
#include "tests/support/RequireGl.h"

#include <Eigen/Geometry>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace Kestrion::AnatomyPlugin
{
namespace
{
/// Warp samples in the layout the shader reads: position (x, y, z, group), displacement
/// (dx, dy, dz, 1), one matrix per group.
struct Samples
{
	std::vector<Eigen::Vector4f> positions;
	std::vector<Eigen::Vector4f> displacements;
	std::vector<Eigen::Matrix4f> matrices;
};

/// The blend, in double precision: T(x) − x.
Eigen::Vector3d blend(const Samples& s, const Eigen::Vector3d& x)
{
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	double weights = 0.0;
	for (std::size_t i = 0; i < s.positions.size(); ++i)
	{
		// The lower bound keeps the weight finite when x lies on a sample: r = 0 becomes 1e-4 and
		// the weight 1e16. The upper bound gives whatever lies beyond 1000 the same weight, 1e-12.
		const double r = std::clamp((s.positions[i].head<3>().cast<double>() - x).norm(), 1e-4, 1000.0);
		const double w = 1.0 / (r * r * r * r);
		// The fourth component is the matrix index stored as a float, so it must be a whole number
		// below matrices.size().
		const Eigen::Matrix4d m = s.matrices[static_cast<std::size_t>(s.positions[i].w())].cast<double>();
		// The displacement is added before the matrix is applied, so a rotation or scaling in the
		// matrix acts on it too.
		sum += w * (m * (x + s.displacements[i].head<3>().cast<double>()).homogeneous()).head<3>();
		weights += w;
	}
	return sum / weights - x;
}

/// Fills the field the way the image warp does: storage buffers, uniforms, one image-program
/// pass over the field's texture, GPU copy marked current.
bool fill(GL::ProgramCache& cache, const Samples& s, GlDenseDeformation& field)
{
	GL::ShaderStorageBuffer positions(GL_STATIC_DRAW);
	positions.bind();
	// 16 bytes are the four floats of one Vector4f, so the vectors' contiguous storage can be
	// uploaded as it is.
	positions.allocate(16 * s.positions.size());
	positions.upload(s.positions.data(), 16 * s.positions.size());
	GL::ShaderStorageBuffer displacements(GL_STATIC_DRAW);
	displacements.bind();
	displacements.allocate(16 * s.displacements.size());
	displacements.upload(s.displacements.data(), 16 * s.displacements.size());

	// The matrix count goes into the define, so two fills with the same number of matrices ask for
	// the same variant. The cast leaves null when no image program comes back, and the fill then
	// fails.
	auto program = std::dynamic_pointer_cast<GL::ImageProgram>(cache.getProgram({}, "#define NUM_STRUCTURES " + std::to_string(s.matrices.size())));
	if (!program)
		return false;
	SharedImage& image = field.displacementField();
	std::shared_ptr<GlImage> gpu = image.gl();
	if (!gpu)
		return false;
	program->enable();
	program->setArgument("u_bufferSize", static_cast<int>(s.positions.size()));
	program->setArgument("u_textureToWorldMatrix", image.textureToWorldMatrix());
	program->setArgument("u_matrices", s.matrices);
	program->bindBuffer("Input0", positions);
	program->bindBuffer("Input1", displacements);
	const bool ok = program->compute(gpu->texture(), GL::ImageProgram::Cuboid());
	program->disable();
	program->unbindBuffers();
	// The pass wrote the texture alone. Without this mark, later reads through mem() or
	// displacement() could not know that the memory copy is out of date.
	image.setDirtyGl();
	GL::ShaderStorageBuffer::unbind();
	GL::ShaderStorageBuffer::unbind();
	return ok;
}

// Starting from the identity keeps the bottom row at 0 0 0 1, so a transformed point keeps w = 1
// and the blend can take its first three components without dividing.
Eigen::Matrix4f affine(const Eigen::Matrix3d& linear, const Eigen::Vector3d& translation)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = linear;
	m.topRightCorner<3, 1>() = translation;
	return m.cast<float>();
}

class ApplyASCDeformationShader : public ::testing::Test
{
protected:
	void SetUp() override
	{
		KESTRION_REQUIRE_GL();
		// The cache's prototype names its source by a repository path, so registration has to
		// precede the first getProgram call.
		ASSERT_TRUE(Resource::addRepository(&m_repository));
	}

	Repository_KestrionAnatomyPluginShadersRepository m_repository;
	// The warp's cache: a prototype that compiles only once the group count is defined.
	GL::ProgramCache m_cache{std::make_unique<GL::ImageProgram>("KestrionAnatomyPluginShadersRepository/ApplyASCDeformation.frag", "", false,
								 GL::ImageProgram::TextureCoordinates::Normalized, GL::Compilation::Deferred),
		10};
};

TEST_F(ApplyASCDeformationShader, EveryTexelHoldsTheBlendOfTheSamples)
{
	Samples s;
	s.matrices = {affine(Eigen::AngleAxisd(0.2, Eigen::Vector3d(0, 0, 1)).toRotationMatrix(), Eigen::Vector3d(3, -2, 1)),
		affine(Eigen::Vector3d(1.1, 0.9, 1.0).asDiagonal(), Eigen::Vector3d(-1, 0, 4)),
		affine(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.5, 0.5, -0.5))};
	const Eigen::Vector3f points[] = {{-8, -6, -5}, {7, -4, 2}, {0, 5, -3}, {-3, 2, 6}, {9, 8, -7}, {2, -7, 4}, {-6, 7, 1}};
	for (int i = 0; i < 7; ++i)
	{
		// i % 3 spreads the seven samples over the three matrices, and the displacements change
		// with i so that mixed-up samples would show. Sample 4 gets matrix 1 and displacement
		// (0.4, -0.2, 0.2).
		s.positions.emplace_back(points[i].x(), points[i].y(), points[i].z(), static_cast<float>(i % 3));
		s.displacements.emplace_back(0.1f * static_cast<float>(i), -0.2f, 0.05f * static_cast<float>(i), 1.0f);
	}

	// Sizes, spacings and placement differ along the axes, so swapped axes or a skipped transform
	// would change the values.
	ImageDescriptor grid(PixelType::Float, 6, 5, 4, 3);
	grid.setSpacing(Eigen::Vector3d(3.0, 2.5, 4.0), true);
	GlDenseDeformation field(grid);
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
	toWorld.topRightCorner<3, 1>() = Eigen::Vector3d(1.5, -0.5, 2.0);
	ASSERT_TRUE(field.displacementField().setMatrixToWorld(toWorld));
	ASSERT_TRUE(fill(m_cache, s, field));

	const SharedImage& image = field.displacementField();
	const MemImage* values = image.mem();
	ASSERT_NE(values, nullptr);
	const float* v = static_cast<const float*>(values->data());
	const ImageDescriptorWorld& d = image.descriptorWorld();
	for (int z = 0; z < 4; ++z)
		for (int y = 0; y < 5; ++y)
			for (int x = 0; x < 6; ++x)
			{
				const Eigen::Vector3d world = (d.pixelToWorldMatrix() * Eigen::Vector4d(x, y, z, 1)).head<3>();
				const Eigen::Vector3d expected = blend(s, world);
				// The index is that of the texel's first component; the other two follow it
				// directly.
				const std::size_t at = d.index(x, y, z);
				for (int c = 0; c < 3; ++c)
					ASSERT_NEAR(v[at + static_cast<std::size_t>(c)], expected[c], 1e-4) << x << " " << y << " " << z;
				// This tolerance is relative to the vectors' norms, whereas the one above is
				// absolute for each component.
				ASSERT_TRUE(field.displacement(world).isApprox(expected, 1e-4));
			}
}

TEST_F(ApplyASCDeformationShader, ASampleAtATexelDominatesItAndGroupCountsMakeVariants)
{
	// One texel centre of a 3 x 3 x 1 grid carries a sample; far samples weigh almost nothing.
	ImageDescriptor grid(PixelType::Float, 3, 3, 1, 3);
	GlDenseDeformation field(grid);
	Samples s;
	s.matrices = {affine(Eigen::Matrix3d::Identity(), Eigen::Vector3d(5, 0, 0)), affine(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, -7, 0))};
	// The first sample lies on the texel and weighs 1e16 by the reference's formula; the second,
	// about 1558 away, is clamped to 1000 and weighs 1e-12. The result is therefore the first
	// matrix's (5, 0, 0) plus the displacement (0, 0, 2).
	s.positions = {Eigen::Vector4f(1, 1, 0, 0), Eigen::Vector4f(900, 900, 900, 1)};
	s.displacements = {Eigen::Vector4f(0, 0, 2, 1), Eigen::Vector4f(0, 0, 0, 1)};
	ASSERT_TRUE(fill(m_cache, s, field));
	EXPECT_TRUE(field.displacement(Eigen::Vector3d(1, 1, 0)).isApprox(Eigen::Vector3d(5, 0, 2), 1e-5)) << field.displacement(Eigen::Vector3d(1, 1, 0));

	ASSERT_TRUE(fill(m_cache, s, field));
	EXPECT_EQ(m_cache.size(), 1);
	// No sample refers to the third matrix, so the matrix count is all that changes, from 2 to 3,
	// and that alone must add a second cache entry.
	s.matrices.push_back(s.matrices.back());
	ASSERT_TRUE(fill(m_cache, s, field));
	EXPECT_EQ(m_cache.size(), 2);
}
}
}
