#include "anatomy/registration/DisplacementToDeformation.h"

#include "anatomy/imagemath/Builders.h"
#include "anatomy/imagemath/ModuleExpressions.h"
#include "host/gl/Context.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/image/SharedImage.h"

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include <limits>
#include <memory>

namespace Kestrion::AnatomicalStructureRegistrations
{
using namespace ImageMath;
using namespace ImageMath::Expressions;

namespace
{
/// A single-channel float image on the field's grid, on the GPU when there is one.
std::unique_ptr<SharedImage> weightGrid(const SharedImage& field)
{
	ImageDescriptor descriptor(PixelType::Float, field.descriptor().dimensions(), 1);
	std::unique_ptr<SharedImage> image;
	if (GL::Context::makeCurrent())
		if (auto gpu = std::make_shared<GlImage>(descriptor); gpu->valid())
			image = std::make_unique<SharedImage>(std::move(gpu));
	if (!image)
		image = std::make_unique<SharedImage>(descriptor);
	image->setSpacing(field.descriptor().spacing(), true);
	image->setMatrixToWorld(field.matrixToWorld());
	return image;
}
}

std::optional<Eigen::Matrix4d> displacementToDeformation(SharedImage& displacement, SharedImage& weight)
{
	const std::unique_ptr<SharedImage> resampled = weightGrid(displacement);
	ImageLeaf{*resampled} = WeightResample(resample(ImageLeaf(weight, false, MagFilter::Linear, Wrap::ClampToEdge),
		weight.descriptorWorld(), resampled->descriptorWorld()));

	const ImageLeaf w(*resampled, false, MagFilter::Nearest, Wrap::ClampToEdge);
	const ImageLeaf u(displacement, false, MagFilter::Nearest, Wrap::ClampToEdge);
	const auto x = makeCoordinates(displacement, CoordinateType::World);
	const Eigen::VectorXd m = sum(MomentS0(combineChannels(x, 1.0) * broadcastChannel(w, 4)));
	const Eigen::VectorXd s = sum(MomentS1((x * x) * broadcastChannel(w, 3)));
	const Eigen::VectorXd c = sum(MomentS2((x * channelView(x, {1, 2, 0})) * broadcastChannel(w, 3)));

	Eigen::Matrix4d moments;
	moments << s[0], c[0], c[2], m[0], //
		c[0], s[1], c[1], m[1],        //
		c[2], c[1], s[2], m[2],        //
		m[0], m[1], m[2], m[3];
	// Without weight on the grid the moments vanish, and their inverse is not a number.
	if (!(m[3] > 0.0))
		return std::nullopt;
	// A weight on a plane or a line leaves the moments singular, yet their rounding gives them a
	// finite inverse of noise. The sums are of float products at world coordinates: a spread of
	// the weight across some direction that this rounding cannot resolve counts as none.
	const Eigen::Vector3d mean = moments.topRightCorner<3, 1>() / m[3];
	const Eigen::Matrix3d spread = moments.topLeftCorner<3, 3>() / m[3] - mean * mean.transpose();
	const double resolved = 4.0 * std::numeric_limits<float>::epsilon() * moments.topLeftCorner<3, 3>().trace() / m[3];
	if (!(Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(spread, Eigen::EigenvaluesOnly).eigenvalues().minCoeff() > resolved))
		return std::nullopt;
	const Eigen::Matrix4d inverse = moments.inverse();
	if (!inverse.allFinite())
		return std::nullopt;

	Eigen::Matrix4d a = Eigen::Matrix4d::Identity();
	for (std::size_t i = 0; i < 3; ++i)
	{
		const MomentT products = (broadcastChannel(channelView(u, {i}), 4) * combineChannels(x, 1.0)) * broadcastChannel(w, 4);
		const Eigen::Vector4d b = sum(products);
		a.row(static_cast<int>(i)) = (inverse * b).transpose();
	}
	if (!a.allFinite())
		return std::nullopt;
	return a;
}
}
