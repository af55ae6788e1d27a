#include "anatomy/registration/ImageRegistration.h"

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/objectpoints/ImageCenter.h"
#include "anatomy/similarity/AverageScaledIso3.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "host/core/Log.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/math/SmallDecompositions.h"
#include "host/reg/LinearImageRegistration.h"

#include <Eigen/Geometry>

#include <cmath>
#include <vector>

namespace Kestrion::AnatomicalStructureRegistrations
{
namespace
{
/// Gives the images of a set back the world-from matrices saved on construction, however the
/// work on them ends, unless `gone` says that their holder was deleted meanwhile.
class PlacementGuard
{
public:
	PlacementGuard(SharedImageSet& images, const bool& gone)
		: m_images(images)
		, m_gone(gone)
	{
		for (int i = 0; i < images.size(); ++i)
			m_saved.push_back(images.get(i)->matrixFromWorld());
	}
	~PlacementGuard()
	{
		if (m_gone || m_released)
			return;
		for (int i = 0; i < m_images.size() && i < static_cast<int>(m_saved.size()); ++i)
			m_images.get(i)->setMatrixFromWorld(m_saved[static_cast<std::size_t>(i)]);
	}
	PlacementGuard(const PlacementGuard&) = delete;
	PlacementGuard& operator=(const PlacementGuard&) = delete;

	const Eigen::Matrix4d& savedFromWorld(int index) const { return m_saved[static_cast<std::size_t>(index)]; }
	/// The images went on their own: there is nothing to put back.
	void release() { m_released = true; }

private:
	SharedImageSet& m_images;
	const bool& m_gone;
	bool m_released = false;
	std::vector<Eigen::Matrix4d> m_saved;
};

/// The pre-alignment of the moving images: the initial deformation's linear part, else the
/// translation between the centres of mass. None when a centre of mass has no value.
std::optional<ScaledIso3> preAlignment(const SharedImageSet& fixedSet, const SharedImageSet& movingSet,
									   const AnatomicalStructureDeformation* initial, const std::string& key)
{
	if (initial)
		return initial->linearPart();
	const auto [fixedCenter, fixedWeight] = AnatomyPluginUtils::centerOfMass(*fixedSet.get(0));
	const auto [movingCenter, movingWeight] = AnatomyPluginUtils::centerOfMass(*movingSet.get(0));
	if (movingWeight == 0.0)
		return std::nullopt;
	if (fixedWeight == 0.0 || !fixedCenter.allFinite() || !movingCenter.allFinite())
	{
		// A weightless image has no centre of mass: aligning to it would place the images nowhere.
		Log::log(Log::Warning, "", "Skipping pre-alignment of image with key " + key + " because an image has no centre of mass");
		return std::nullopt;
	}
	ScaledIso3 shift{Eigen::Vector3d(movingCenter)};
	shift.translation() = fixedCenter - movingCenter;
	return shift;
}

/// What keeps two structures from an image registration, for people.
std::string missingImages(const AnatomicalStructure& fixed, const AnatomicalStructure& moving)
{
	if (moving.images().empty())
		return "the moving structure holds no image";
	if (fixed.images().empty())
		return "the fixed structure holds no image";
	const auto keys = [](const AnatomicalStructure& structure) {
		std::string text;
		for (const auto& [key, entry] : structure.images().entries)
			text += (text.empty() ? "" : ", ") + key;
		return text;
	};
	return "no image key in common (fixed: " + keys(fixed) + "; moving: " + keys(moving) + ")";
}
}

ImageRegistration::~ImageRegistration() = default;

AnatomicalStructureRegistration::RegistrationType ImageRegistration::registrationType() const
{
	return LocalLinear;
}

bool ImageRegistration::canRegister(const StructurePair& structures) const
{
	const auto& [fixed, moving, rigid, initial] = structures;
	for (const auto& [key, entry] : fixed.images().entries)
		if (moving.images().contains(key))
			return true;
	return false;
}

std::optional<AnatomicalStructureDeformation> ImageRegistration::computeRegistration(const StructurePair& structures) const
{
	const auto& [fixed, moving, rigid, initial] = structures;
	if (!canRegister(structures))
	{
		Log::log(Log::Warning, "", "Skipping rigid image registration of " + moving.identifier() + ": " + missingImages(fixed, moving));
		return std::nullopt;
	}
	AnatomicalStructureDeformation result(ScaledIso3(Eigen::Vector3d(moving.matrixToWorld().block<3, 1>(0, 3))));
	if (moving.images().empty())
	{
		Log::log(Log::Detail, "", "Moving images empty");
		return std::nullopt;
	}
	if (fixed.images().empty())
	{
		Log::log(Log::Detail, "", "Fixed images empty");
		return std::nullopt;
	}

	std::vector<ScaledIso3> estimates;
	// A key whose registration gives no usable motion fails the structure after the other keys ran.
	bool keyFailed = false;
	// The host registration reports progress, and a receiver may delete either structure (with the
	// images it holds): nothing of one is read after that.
	const StructureDeletionWatch fixedWatch(fixed), movingWatch(moving);
	const std::string identifier = moving.identifier();
	// A receiver may also rename an entry, or take its set out and keep it: the keys are walked
	// from a list, so that no walk goes on from an entry that went.
	for (const std::string& key : moving.images().keys())
	{
		if (!moving.images().contains(key))
			continue;
		SharedImageSet* movingSet = moving.images().at(key).value().get();
		if (!movingSet || movingSet->empty())
		{
			Log::log(Log::Detail, "", "Skipping image with key " + key + " because moving image is empty");
			continue;
		}
		if (!fixed.images().contains(key))
		{
			Log::log(Log::Detail, "", "Skipping image with key " + key + " because it is not in fixed image");
			continue;
		}
		const SharedImageSet* fixedSet = fixed.images().at(key).value().get();
		if (!fixedSet || fixedSet->empty())
		{
			Log::log(Log::Detail, "", "Skipping image with key " + key + " because fixed image is empty");
			continue;
		}
		Log::log(Log::Detail, "", "Linear image registration of " + fixed.identifier());

		PlacementGuard guard(*movingSet, movingWatch.deleted());
		// Image coordinates have their origin at the grid's centre.
		const Eigen::Vector3d imageCenter = movingSet->get(0)->matrixToWorld().block<3, 1>(0, 3);
		if (const std::optional<ScaledIso3> align = preAlignment(*fixedSet, *movingSet, initial, key))
		{
			for (int i = 0; i < movingSet->size(); ++i)
			{
				SharedImage* image = movingSet->get(i);
				Eigen::Matrix4d m = image->matrixToWorld();
				m.block<3, 3>(0, 0) = align->effectiveOrthogonal() * m.block<3, 3>(0, 0);
				m.block<3, 1>(0, 3) = *align * Eigen::Vector3d(m.block<3, 1>(0, 3));
				image->setMatrixToWorld(m);
			}
		}
		{
			LinearImageRegistration registration(fixedSet, movingSet);
			registration.setAffine(true);
			registration.setProgress(progress());
			registration.compute();
			// A receiver may also take an image set out of its structure, or delete the structure
			// with it. Neither the set nor its entry, on which the walk over the keys stands, is
			// read after that; the host has named the set that went.
			if (registration.inputDeleted())
			{
				if (!registration.movingImages())
					guard.release();
				return std::nullopt;
			}
			if (fixedWatch.deleted() || movingWatch.deleted())
			{
				Log::log(Log::Error, "", "Failed to register " + identifier + ": a structure was deleted during the image registration");
				return std::nullopt;
			}
			// The guard puts the images back; the caller stops at the cancel.
			if (registration.canceled())
				return std::nullopt;
			// A set that no longer lies under its key in its structure is not what the structure
			// is registered on.
			const auto stillHeld = [&key](const AnatomicalStructure& structure, const SharedImageSet* set) {
				return structure.images().contains(key) && structure.images().at(key).value().get() == set;
			};
			if (!stillHeld(moving, movingSet) || !stillHeld(fixed, fixedSet))
			{
				Log::log(Log::Error, "", "Failed to register " + identifier + ": the image set under key " + key +
											 " was renamed or taken out of its structure during the image registration");
				return std::nullopt;
			}
			// Where the host failed the images lie where the pre-alignment put them: that is no
			// estimate, and the structure is not registered as asked.
			if (registration.status() != Algorithm::Success)
			{
				Log::log(Log::Error, "", "Linear image registration failed for key " + key);
				keyFailed = true;
				continue;
			}
		}

		const Eigen::Matrix4d motion = movingSet->get(0)->matrixToWorld() * guard.savedFromWorld(0);
		const Eigen::Matrix3d block = motion.block<3, 3>(0, 0);
		const double determinant = block.determinant();
		if (!motion.allFinite() || !(determinant > 0.0))
		{
			// Neither a scale nor a rotation can be read off a motion that flips or flattens space:
			// the key gave no answer, as one the host failed on.
			Log::log(Log::Error, "", "Linear image registration failed for key " + key + ": its motion does not preserve orientation");
			keyFailed = true;
			continue;
		}
		const double scale = rigid ? 1.0 : std::pow(determinant, 1.0 / 3.0);
		const Svd3 svd = singularValueDecomposition(block);
		Eigen::Matrix3d u = svd.u;
		Eigen::Matrix3d rotation = u * svd.v.transpose();
		if (rotation.determinant() < 0.0)
		{
			Log::log(Log::Warning, "", "Removing a reflection from the rotation of image with key " + key);
			u.col(2) = -u.col(2);
			rotation = u * svd.v.transpose();
		}
		// The estimate is exact at its centre and, when rigid, drops the scale about it: about the
		// world origin, far from the images, a rigid result would be off by the scale times that distance.
		Eigen::Vector3d center = imageCenter;
		if (initial && initial->linearPart().center())
			center = *initial->linearPart().center();
		const Eigen::Vector3d moved = (motion * center.homogeneous()).head<3>();
		estimates.emplace_back(center, rotation, moved - center, scale);
	}

	if (keyFailed || estimates.empty())
		return std::nullopt;
	result.linearPart() = averageScaledIso3(estimates);
	return result;
}
}
