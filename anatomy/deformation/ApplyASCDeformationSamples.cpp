// Warp samples: building them from structure deformations, refitting, inverting, composing and
// evaluating their blend on the CPU.

#include "anatomy/deformation/ApplyASCDeformation.h"

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/deformation/WarpBlend.h"
#include "anatomy/pointsets/RandomIndices.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/RandomGenerator.h"
#include "host/lib/math/FitAffineTransform.h"

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <set>

namespace Kestrion
{
namespace
{
// Repeats the category of the warp operations, so that messages about samples and about the warp
// itself come out under one heading.
const char* const category = "AnatomyPlugin.ApplyASCDeformation";

using DeformationData = ApplyASCDeformation::DeformationData;

/// The group index of a sample as the maps read it: the fourth position value, truncated.
int groupOf(const Eigen::Vector4f& position)
{
	// A float holds whole numbers exactly up to 16,777,216, so group indices below that survive
	// the round trip. Truncation and the rounding in `invertDeformationData` agree only for whole
	// numbers, which is what `checkDeformationData` demands.
	return static_cast<int>(position.w());
}

// The fourth value has two uses here: the group index in a stored position, and 1 in a
// displacement or in a homogeneous point about to be multiplied by a group matrix.
Eigen::Vector4f point4(const Eigen::Vector3f& p, float w)
{
	return Eigen::Vector4f(p.x(), p.y(), p.z(), w);
}

/// True when the points lie on a plane or a line up to the rounding of single precision
/// positions: how space moves across them is then left to that rounding, which an affine fit
/// would take for a motion.
bool flatInSinglePrecision(const std::vector<Eigen::Vector3d>& points)
{
	// Needs at least one point, since the mean divides by their number; its caller passes four or
	// more.
	Eigen::Vector3d mean = Eigen::Vector3d::Zero();
	double farthest = 0.0;
	for (const Eigen::Vector3d& p : points)
	{
		mean += p;
		farthest = std::max(farthest, p.norm());
	}
	mean /= static_cast<double>(points.size());
	Eigen::Matrix3d spread = Eigen::Matrix3d::Zero();
	for (const Eigen::Vector3d& p : points)
		spread += (p - mean) * (p - mean).transpose();
	spread /= static_cast<double>(points.size());
	// Rounding of a float grows with the size of the coordinate, so the tolerance follows the
	// farthest point from the origin, not the extent of the cloud. With points 1000 units out it
	// is 8 · 1.19e-7 · 1000, about 0.00095 units.
	const double rounding = 8.0 * std::numeric_limits<float>::epsilon() * farthest;
	// The smallest eigenvalue is the variance along the thinnest direction, hence the squared
	// tolerance. The negated comparison makes equality and NaN count as flat: points that all sit
	// at the origin give 0 > 0, so true is returned.
	return !(Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(spread, Eigen::EigenvaluesOnly).eigenvalues().minCoeff() >
			 rounding * rounding);
}

/// The best affine map of the newest n samples onto their targets M·(p + d), M being each
/// sample's own group matrix (samples of several groups are fitted together for keypoints), or
/// M_last itself for three samples or fewer, flat ones, or when the fit is unusable.
Eigen::Matrix4d fitNewestSamples(const DeformationData& s, std::size_t n)
{
	// At least one group must exist, even when n is 0. An affine map in space is fixed only by
	// four points that are not coplanar, so smaller samples keep the matrix they have.
	const Eigen::Matrix4f& last = s.matrices.back();
	if (n <= 3)
		return last.cast<double>();
	std::vector<Eigen::Vector3d> sources;
	std::vector<Eigen::Vector3d> targets;
	sources.reserve(n);
	targets.reserve(n);
	// The newest samples are the last n entries; a caller must therefore fit before it appends
	// anything that does not belong to the fit.
	for (std::size_t i = s.size() - n; i < s.size(); ++i)
	{
		const Eigen::Vector3f p = s.positions[i].head<3>();
		const Eigen::Matrix4f& m = s.matrices[static_cast<std::size_t>(groupOf(s.positions[i]))];
		const Eigen::Vector4f y = m * point4(p + s.displacements[i].head<3>(), 1.0f);
		sources.push_back(p.cast<double>());
		targets.push_back(y.head<3>().cast<double>());
	}
	if (flatInSinglePrecision(sources))
		return last.cast<double>();
	// Callers invert the result, so a map that nearly collapses space is turned down as well. The
	// determinant limit of 1e-12 corresponds to a uniform scale of 1e-4.
	const std::optional<Eigen::Matrix4d> fit = Math::fitAffineTransform(sources, targets);
	if (!fit || !fit->allFinite() || std::abs(fit->topLeftCorner<3, 3>().determinant()) < 1e-12)
		return last.cast<double>();
	return *fit;
}

/// Refits the newest n samples, which form the last group: the group matrix becomes their best
/// affine fit A and each displacement the residual, so every sample still reaches its former
/// target A·(p + d') = M_last·(p + d).
void refitSampleGroup(DeformationData& s, std::size_t n)
{
	// Moves whatever the samples have in common out of the displacements and into the matrix. If M
	// is the identity and every d is (1, 0, 0), A becomes that translation and the residuals drop
	// to zero, leaving nothing for the blend to smooth away.
	const Eigen::Matrix4d a = fitNewestSamples(s, n);
	const Eigen::Matrix4d inverse = a.inverse();
	const Eigen::Matrix4f& last = s.matrices.back();
	for (std::size_t i = s.size() - n; i < s.size(); ++i)
	{
		const Eigen::Vector3f p = s.positions[i].head<3>();
		const Eigen::Vector4f y = last * point4(p + s.displacements[i].head<3>(), 1.0f);
		const Eigen::Vector4d back = inverse * y.cast<double>();
		// Solves A·(p + d') = y for d', where y is the target under the old matrix.
		const Eigen::Vector3d d = back.head<3>() / back.w() - p.cast<double>();
		s.displacements[i] = point4(d.cast<float>(), 1.0f);
	}
	// Stored only after the loop: `last` refers to this very element, and the targets above must
	// come from the old matrix.
	s.matrices.back() = a.cast<float>();
	s.inverseMatrices.back() = inverse.cast<float>();
}

// Both lists grow together, so one index finds a map and its inverse. The inverse is taken from
// the similarity in double precision, before the cast.
void appendGroup(DeformationData& s, const ScaledIso3& h)
{
	s.matrices.push_back(h.toMatrix().cast<float>());
	s.inverseMatrices.push_back(h.inverse().toMatrix().cast<float>());
}

// Null both for a key that is not stored and for one stored with a null pointer; the store keeps
// ownership.
template <typename T>
const T* objectAt(const KeyValueStore<std::unique_ptr<T>>& store, const std::string& key)
{
	return store.contains(key) ? store.at(key).value().get() : nullptr;
}

// These overloads give meshes and point clouds one interface, so that `sampleObjects` can be
// written once for both.
std::int64_t pointCount(const Mesh& mesh)
{
	return mesh.numberOfVertices();
}
std::int64_t pointCount(const PointCloud& cloud)
{
	return cloud.size();
}
// Points in the object's own coordinates; `sampleObjects` takes them to world coordinates with the
// object's matrix.
const std::vector<Eigen::Vector3d>& localPoints(const Mesh& mesh)
{
	return mesh.vertices();
}
const std::vector<Eigen::Vector3d>& localPoints(const PointCloud& cloud)
{
	return cloud.points();
}

/// What the samples of one kind of object (meshes or point clouds) of a structure need.
template <typename T>
struct ObjectSampling
{
	// The job only refers to its inputs, some of them locals of `addToDeformationData`, and must
	// not outlive that call.
	const std::string& structure;
	const char* kind;
	const KeyValueStore<std::unique_ptr<T>>& own;
	const KeyValueStore<std::unique_ptr<T>>* reference;
	const AnatomicalStructureDeformation::PointwiseMap& parts;
	/// A key without a part of its own gives no samples.
	bool skipWithoutPart;
	/// How many points an object contributes at most; every point when empty.
	std::optional<int> pointsPerObject;
};

/// Appends one group per object key of the kind; false (error logged) when displacements exist
/// for an object that only the reference supplies or do not fit the object.
template <typename T>
bool sampleObjects(const ObjectSampling<T>& job, const ScaledIso3& c, Random::Generator& generator, DeformationData& s, int& group,
				   std::size_t& appended)
{
	// The union of the keys, each once and in ascending order. The order matters: it decides the
	// group numbers and which random draws an object receives.
	std::set<std::string> keys = job.own.keys();
	if (job.reference)
		keys.merge(job.reference->keys());
	for (const std::string& key : keys)
	{
		const auto partIt = job.parts.find(key);
		const AnatomicalStructurePointwiseDeformation* part = partIt == job.parts.end() ? nullptr : &partIt->second;
		if (!part && job.skipWithoutPart)
			continue;
		const T* object = objectAt(job.own, key);
		// An object that is present but has no points is replaced from the reference just like a
		// missing one.
		const bool substitute = !object || pointCount(*object) < 1;
		if (substitute)
			object = job.reference ? objectAt(*job.reference, key) : nullptr;
		const auto* displacements = part && part->nonlinearPart() ? &*part->nonlinearPart() : nullptr;
		if (displacements && substitute)
		{
			Log::log(Log::Error, category, std::string("Nonlinear deformation for non-present ") + job.kind);
			return false;
		}
		if (!object)
		{
			Log::logf(Log::Warning, category, "No {} '{}' of AnatomicalStructure {} to sample its deformation from; skipped", job.kind, key,
					  job.structure);
			continue;
		}
		const std::vector<Eigen::Vector3d>& points = localPoints(*object);
		// `add` reads displacement v for point v, so the counts must match before any point is
		// added.
		if (displacements && displacements->size() != points.size())
		{
			Log::logf(Log::Error, category, "Nonlinear deformation of {} '{}' has {} displacements for {} points", job.kind, key,
					  displacements->size(), points.size());
			return false;
		}

		// The rightmost map acts first: the object's own part, then the structure's linear part,
		// then the global part, the last two already combined in c.
		const ScaledIso3 h = c * (part ? part->linearPart() : ScaledIso3::identity());
		const ScaledIso3 hInverse = h.inverse();
		const Eigen::Matrix4d toWorld = object->matrixToWorld();
		const auto add = [&](std::size_t v) {
			const Eigen::Vector3d w = (toWorld * points[v].homogeneous()).head<3>();
			const Eigen::Vector3d p = substitute ? Eigen::Vector3d(hInverse * w) : w;
			const Eigen::Vector3d d = displacements ? (*displacements)[v] : Eigen::Vector3d::Zero();
			s.positions.push_back(point4(p.cast<float>(), static_cast<float>(group)));
			s.displacements.push_back(point4(d.cast<float>(), 1.0f));
		};
		const std::size_t before = s.size();
		if (job.pointsPerObject)
		{
			// The index drawing works with int, so a larger count is capped and points beyond the
			// cap are not drawn.
			const int n = static_cast<int>(std::min<std::int64_t>(pointCount(*object), INT_MAX));
			for (int v : AnatomyPluginUtils::getRandomIndices(n, *job.pointsPerObject, generator))
				add(static_cast<std::size_t>(v));
		}
		else
			for (std::size_t v = 0; v < points.size(); ++v)
				add(v);
		// Must follow the samples and precede the refit, which works on the last matrix. Since the
		// list had `group` entries until now, the new one lands at the index its samples carry.
		appendGroup(s, h);
		const std::size_t n = s.size() - before;
		refitSampleGroup(s, n);
		appended += n;
		++group;
	}
	return true;
}

// Looks only at the tail added for the current structure, as earlier structures passed the same
// test. It also catches doubles above about 3.4e38, which become infinite when cast to float.
bool finite(const DeformationData& s, std::size_t firstSample, std::size_t firstGroup)
{
	for (std::size_t i = firstSample; i < s.size(); ++i)
		if (!s.positions[i].allFinite() || !s.displacements[i].allFinite())
			return false;
	for (std::size_t g = firstGroup; g < s.matrices.size(); ++g)
		if (!s.matrices[g].allFinite() || !s.inverseMatrices[g].allFinite())
			return false;
	return true;
}
}

std::optional<ApplyASCDeformation::DeformationData> ApplyASCDeformation::buildDeformationData(
	const AnatomicalStructureCollection& source, const ASCDeformation& deformation, const AnatomicalStructureCollection* reference) const
{
	// The fixed seed makes the same input give the same samples on every run. One generator serves
	// all structures, so the vertices drawn for one depend on those drawn before it.
	Random::Generator generator(10);
	DeformationData samples;
	int group = 0;
	for (const auto& [identifier, structureDeformation] : deformation.deformations())
	{
		const AnatomicalStructure* structure = source.anatomicalStructureByIdentifier(identifier);
		if (!structure)
		{
			// If every identifier is skipped, the result is an empty set of samples rather than
			// nothing, and the warp then ends in success with only the global part applied.
			Log::log(Log::Warning, category, "No AnatomicalStructure " + identifier + " to sample its deformation from; skipped");
			continue;
		}
		const AnatomicalStructure* referenceStructure = reference ? reference->anatomicalStructureByIdentifier(identifier) : nullptr;
		const std::optional<int> next = addToDeformationData(group, generator, approximateVerticesPerMesh.value(), samples, *structure,
															 deformation.linearPart(), structureDeformation, referenceStructure);
		if (!next)
		{
			Log::log(Log::Error, category, "Failed to build deformation data for AnatomicalStructure " + identifier);
			return std::nullopt;
		}
		group = *next;
	}
	return samples;
}

std::optional<int> ApplyASCDeformation::addToDeformationData(int group, Random::Generator& generator, int verticesPerMesh,
															 DeformationData& samples, const AnatomicalStructure& structure,
															 const ScaledIso3& globalPart, AnatomicalStructureDeformation deformation,
															 const AnatomicalStructure* reference) const
{
	// Meshes, clouds and keypoints go in that order, and keypoints have to be last: their fit
	// covers all `appended` samples, and their entries are found by counting from the end. On
	// failure the samples may be half extended, and both callers discard them.
	const std::size_t firstSample = samples.size();
	const std::size_t firstGroup = samples.matrices.size();
	const ScaledIso3 c = globalPart * deformation.linearPart();
	std::size_t appended = 0;

	const std::string identifier = structure.identifier();
	// Meshes without a part still follow the structure, unlike clouds, and only meshes are thinned
	// to `verticesPerMesh`.
	const ObjectSampling<Mesh> meshes{identifier, "Mesh", structure.meshes(), reference ? &reference->meshes() : nullptr,
									  deformation.meshDeformations(), false, verticesPerMesh};
	if (!sampleObjects(meshes, c, generator, samples, group, appended))
		return std::nullopt;
	// Point clouds without a part of their own follow the structure only when nothing else
	// describes how its objects move.
	const bool objectParts = !deformation.meshDeformations().empty() || !deformation.pointCloudDeformations().empty();
	const ObjectSampling<PointCloud> clouds{identifier, "PointCloud", structure.pointclouds(), reference ? &reference->pointclouds() : nullptr,
											deformation.pointCloudDeformations(), objectParts, std::nullopt};
	if (!sampleObjects(clouds, c, generator, samples, group, appended))
		return std::nullopt;

	const auto& keypoints = deformation.keypointDeformations();
	if (!keypoints.empty())
	{
		const Eigen::Matrix4f m = c.toMatrix().cast<float>();
		// Inverted from the single-precision matrix that is stored, not from c, so the
		// displacement fits the map that will be applied to it.
		const Eigen::Matrix4d mInverse = m.cast<double>().inverse();
		for (const auto& [key, pair] : keypoints)
		{
			const auto& [p, d] = pair;
			ScaledIso3 t{std::optional<Eigen::Vector3d>(p)};
			t.translation() = d;
			const Eigen::Vector3d q = (c * t) * p;
			// Chosen so that the sample lands on q: M·(p + M⁻¹·q − p) = q.
			const Eigen::Vector3d displacement = (mInverse * q.homogeneous()).head<3>() - p;
			samples.positions.push_back(point4(p.cast<float>(), static_cast<float>(group)));
			samples.displacements.push_back(point4(displacement.cast<float>(), 1.0f));
			samples.matrices.push_back(m);
			samples.inverseMatrices.push_back(m.inverse());
			++appended;
			++group;
		}
		// Every keypoint group takes the fit of all samples of this structure, so that keypoints
		// move with their structure and only their residuals are left to interpolate.
		const Eigen::Matrix4d a = fitNewestSamples(samples, appended);
		const Eigen::Matrix4f aSingle = a.cast<float>();
		const Eigen::Matrix4f aInverse = a.inverse().cast<float>();
		// Each keypoint added exactly one sample and one group, so both lists end with the
		// keypoints. With 10 samples, 4 groups and 2 keypoints, j = 1 addresses sample 9 and group
		// 3, j = 0 sample 8 and group 2.
		for (std::size_t j = keypoints.size(); j-- > 0;)
		{
			const std::size_t i = samples.size() - keypoints.size() + j;
			const std::size_t g = samples.matrices.size() - keypoints.size() + j;
			// A copy, because the entry is overwritten on the next line while the old map is still
			// needed for the target.
			const Eigen::Matrix4f old = samples.matrices[g];
			samples.matrices[g] = aSingle;
			samples.inverseMatrices[g] = aInverse;
			const Eigen::Vector3f p = samples.positions[i].head<3>();
			const Eigen::Vector4f target = old * point4(p + samples.displacements[i].head<3>(), 1.0f);
			samples.displacements[i] = point4((aInverse * target).head<3>() - p, 1.0f);
		}
	}

	if (!finite(samples, firstSample, firstGroup))
	{
		Log::log(Log::Error, category, "Deformation of AnatomicalStructure " + identifier + " gives non-finite warp samples");
		return std::nullopt;
	}
	return group;
}

void ApplyASCDeformation::invertDeformationData(DeformationData& samples)
{
	const int groups = static_cast<int>(samples.matrices.size());
	for (std::size_t i = 0; i < samples.size(); ++i)
	{
		// Samples that name no group are left as they are.
		const int k = static_cast<int>(std::lround(samples.positions[i].w()));
		if (k < 0 || k >= groups)
			continue;
		const Eigen::Matrix4f& m = samples.matrices[static_cast<std::size_t>(k)];
		const Eigen::Vector3f p = samples.positions[i].head<3>();
		const Eigen::Vector3f d = samples.displacements[i].head<3>();
		// The group index in the fourth value stays untouched. For a scale M = 2 with p = 1 and d
		// = 0.5, the position becomes 3 and the displacement −1, and M⁻¹ gives (3 − 1) / 2 = 1,
		// the old p.
		samples.positions[i].head<3>() = (m * point4(p + d, 1.0f)).head<3>();
		samples.displacements[i].head<3>() = -(m.topLeftCorner<3, 3>() * d);
	}
	// Swapped after the loop, which needs the forward maps. A second call restores the original
	// samples up to rounding.
	samples.matrices.swap(samples.inverseMatrices);
}

void ApplyASCDeformation::leftMultiply(const ScaledIso3& s, DeformationData& samples)
{
	// Displacements act before the group matrix, so S·M·(p + d) changes the matrices alone.
	const Eigen::Matrix4f sf = s.toMatrix().cast<float>();
	for (std::size_t g = 0; g < samples.matrices.size(); ++g)
	{
		samples.matrices[g] = (sf * samples.matrices[g]).eval();
		samples.inverseMatrices[g] = samples.matrices[g].inverse();
	}
}

Eigen::Vector3d ApplyASCDeformation::mapForward(const Eigen::Vector3d& x, const DeformationData& samples)
{
	// Converted anew on each call, so the cost of a single point grows with the number of groups
	// as well as samples.
	std::vector<Eigen::Matrix<double, 3, 4>> matrices(samples.matrices.size());
	for (std::size_t g = 0; g < matrices.size(); ++g)
		matrices[g] = samples.matrices[g].topRows<3>().cast<double>();
	return WarpBlend::forward(x, samples.positions.data(), samples.displacements.data(),
							  std::min(samples.positions.size(), samples.displacements.size()), matrices.data(),
							  static_cast<int>(matrices.size()));
}

Eigen::Vector3d ApplyASCDeformation::mapBackward(const Eigen::Vector3d& y, const DeformationData& samples)
{
	// Blends the inverses of the samples, which is not the inverse of the blend: going forward and
	// back returns exactly to the start only in special cases, such as a single sample.
	const Eigen::Vector3f yf = y.cast<float>();
	const int groups = static_cast<int>(std::min(samples.matrices.size(), samples.inverseMatrices.size()));
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	float weights = 0.0f;
	for (std::size_t i = 0; i < std::min(samples.positions.size(), samples.displacements.size()); ++i)
	{
		const int k = groupOf(samples.positions[i]);
		if (k < 0 || k >= groups)
			continue;
		const Eigen::Vector3f d = samples.displacements[i].head<3>();
		// The sample's image, approximately: the displacement is added untransformed.
		const Eigen::Vector3f c = (samples.matrices[static_cast<std::size_t>(k)] * point4(samples.positions[i].head<3>(), 1.0f)).head<3>() + d;
		// The clamp keeps weights between 1e-12 and 1e16, so a sample right at y does not divide
		// by zero. Samples at distances 1 and 2 weigh 1 and 1/16.
		const float r = std::clamp((c - yf).norm(), 1e-4f, 1000.0f);
		const float r2 = r * r;
		const float w = 1.0f / (r2 * r2);
		// Solves y = M·(z + d) for z.
		const Eigen::Vector3d z =
			(samples.inverseMatrices[static_cast<std::size_t>(k)].cast<double>() * y.homogeneous()).head<3>() - d.cast<double>();
		sum += static_cast<double>(w) * z;
		weights += w;
	}
	// Also 0/0, hence NaN, when no sample names a usable group.
	return sum / static_cast<double>(weights);
}

std::string ApplyASCDeformation::checkDeformationData(const DeformationData& samples)
{
	// Sizes come first, because the loops below index both lists of each pair with one counter.
	// Only the first problem found is reported.
	if (samples.positions.size() != samples.displacements.size())
		return fmt::format("{} positions but {} displacements", samples.positions.size(), samples.displacements.size());
	if (samples.matrices.size() != samples.inverseMatrices.size())
		return fmt::format("{} group matrices but {} inverses", samples.matrices.size(), samples.inverseMatrices.size());
	if (samples.matrices.size() > static_cast<std::size_t>(INT_MAX))
		return "too many sample groups";
	const int groups = static_cast<int>(samples.matrices.size());
	for (std::size_t i = 0; i < samples.size(); ++i)
	{
		const float w = samples.positions[i].w();
		if (!samples.positions[i].allFinite() || !samples.displacements[i].allFinite())
			return fmt::format("sample {} is not finite", i);
		// With 3 groups, 0, 1 and 2 pass, while 2.5, −1 and 3 are refused.
		if (w != std::floor(w) || w < 0.0f || w >= static_cast<float>(groups))
			return fmt::format("sample {} names group {} of {}", i, w, groups);
	}
	for (std::size_t g = 0; g < samples.matrices.size(); ++g)
		if (!samples.matrices[g].allFinite() || !samples.inverseMatrices[g].allFinite())
			return fmt::format("the matrix of group {} is not finite", g);
	return {};
}
}
