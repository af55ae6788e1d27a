#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/registration/ImageRegistration.h"
#include "anatomy/registration/PerAnatomy.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/support/RegistrationShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace Kestrion
{
namespace
{
using AnatomicalStructureRegistrations::ImageRegistration;
using namespace RegistrationShapes;

constexpr int size = 24;

Eigen::Matrix4d translation(const Eigen::Vector3d& t)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.block<3, 1>(0, 3) = t;
	return m;
}

/// The largest distance between where `map` and x + `shift` place a few points around the image.
double error(const ScaledIso3& map, const Eigen::Vector3d& shift)
{
	double worst = 0.0;
	for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(10, 0, 0), Eigen::Vector3d(0, -10, 10)})
		worst = std::max(worst, (map * p - (p + shift)).norm());
	return worst;
}

TEST(ImageRegistration, AveragesTheTranslationsOfItsKeysAndGivesTheImagesBack)
{
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	fixed.images().set("a", blobImage(size));
	fixed.images().set("b", blobImage(size));
	moving.images().set("a", blobImage(size, translation({5, 0, 0})));
	moving.images().set("b", blobImage(size, translation({3, 0, 0})));
	moving.images().set("c", blobImage(size));                 // no fixed counterpart
	moving.images().set("d", std::make_unique<SharedImageSet>()); // no image
	const ImageRegistration registration;
	EXPECT_EQ(registration.registrationType(), AnatomicalStructureRegistration::LocalLinear);
	ASSERT_TRUE(registration.canRegister({fixed, moving, false, nullptr}));

	Log::ScopedCapture capture;
	const auto result = registration.computeRegistration({fixed, moving, false, nullptr});
	ASSERT_TRUE(result);
	EXPECT_EQ(capture.sink().texts(Log::Detail),
			  (std::vector<std::string>{"Linear image registration of s", "Linear image registration of s",
										"Skipping image with key c because it is not in fixed image",
										"Skipping image with key d because moving image is empty"}));
	EXPECT_TRUE(result->isLinear());
	EXPECT_LT(error(result->linearPart(), {-4, 0, 0}), 0.5);
	EXPECT_EQ(moving.images().at("a").value()->get(0)->matrixToWorld(), translation({5, 0, 0}));
	EXPECT_EQ(moving.images().at("b").value()->get(0)->matrixToWorld(), translation({3, 0, 0}));
}

TEST(ImageRegistration, RigidKeepsScaleOne)
{
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	Eigen::Matrix4d grown = translation({1, 2, 0});
	grown.block<3, 3>(0, 0) *= 1.06;
	fixed.images().set("a", blobImage(size));
	moving.images().set("a", blobImage(size, grown));
	const ImageRegistration registration;
	Log::ScopedCapture quiet;
	const auto scaled = registration.computeRegistration({fixed, moving, false, nullptr});
	const auto rigid = registration.computeRegistration({fixed, moving, true, nullptr});
	ASSERT_TRUE(scaled && rigid);
	EXPECT_NEAR(scaled->linearPart().scale(), 1.0 / 1.06, 0.01);
	EXPECT_EQ(rigid->linearPart().scale(), 1.0);
}

TEST(ImageRegistration, RigidDropsTheScaleAboutTheImagesNotTheWorldOrigin)
{
	// Images 300 mm from the origin, the moving one grown about its centre, and the first guess
	// the per-structure method hands over (no centre): a rigid result keeps the centre in place.
	const Eigen::Vector3d where(300, -40, 20);
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	Eigen::Matrix4d grown = translation(where);
	grown.block<3, 3>(0, 0) *= 1.06;
	fixed.images().set("a", blobImage(size, translation(where)));
	moving.images().set("a", blobImage(size, grown));
	const AnatomicalStructureDeformation initial;
	Log::ScopedCapture quiet;
	for (const bool rigid : {false, true})
	{
		const auto result = ImageRegistration().computeRegistration({fixed, moving, rigid, &initial});
		ASSERT_TRUE(result) << rigid;
		EXPECT_LT((result->linearPart() * where - where).norm(), 0.5) << rigid;
	}
}

TEST(ImageRegistration, MendsWeightlessImagesAndMirroringMotions)
{
	// A fixed image without weight has no centre of mass: no pre-alignment, and nothing NaN.
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	auto blank = blobImage(size);
	auto* memory = static_cast<TypedImage<float>*>(blank->mem(0));
	std::fill(memory->pointer(), memory->pointer() + memory->size(), 0.0f);
	fixed.images().set("a", std::move(blank));
	moving.images().set("a", blobImage(size, translation({2, 0, 0})));
	const ImageRegistration registration;
	{
		Log::ScopedCapture capture;
		const auto result = registration.computeRegistration({fixed, moving, false, nullptr});
		ASSERT_TRUE(result);
		EXPECT_TRUE(result->allFinite());
		EXPECT_EQ(capture.sink().texts(Log::Warning),
				  std::vector<std::string>{"Skipping pre-alignment of image with key a because an image has no centre of mass"});
	}

	// A mirroring start leaves a motion with a negative determinant: no scale or rotation to read.
	// That key's registration gave no answer, as one the host fails on: the structure fails.
	GenericAnatomicalStructure target("s");
	target.images().set("a", blobImage(size));
	ScaledIso3 mirror(Eigen::Vector3d(0, 0, 0));
	mirror.orthogonal() = Eigen::Vector3d(1, 1, -1).asDiagonal();
	const AnatomicalStructureDeformation initial(mirror);
	Log::ScopedCapture capture;
	EXPECT_FALSE(registration.computeRegistration({target, moving, false, &initial}));
	EXPECT_EQ(capture.sink().texts(Log::Error),
			  std::vector<std::string>{"Linear image registration failed for key a: its motion does not preserve orientation"});
	EXPECT_EQ(moving.images().at("a").value()->get(0)->matrixToWorld(), translation({2, 0, 0}));
}

TEST(ImageRegistration, AKeyTheHostFailsOnFailsTheStructureAfterTheOthersRan)
{
	GenericAnatomicalStructure fixed("s");
	GenericAnatomicalStructure moving("s");
	for (const char* key : {"a", "b"})
	{
		fixed.images().set(key, blobImage(size));
		moving.images().set(key, blobImage(size, translation({2, 0, 0})));
	}
	// A value that is not a number: the host cannot compare the images of "b".
	static_cast<TypedImage<float>*>(moving.images().at("b").value()->mem(0))->pointer()[5] = std::nanf("");
	Log::ScopedCapture capture;
	EXPECT_FALSE(ImageRegistration().computeRegistration({fixed, moving, false, nullptr}));
	EXPECT_EQ(capture.sink().texts(Log::Detail).front(), "Linear image registration of s");
	const std::vector<Log::Record> records = capture.records();
	ASSERT_FALSE(records.empty());
	EXPECT_EQ(records.back().text, "Linear image registration failed for key b");
	EXPECT_EQ(records.back().level, Log::Error);
	EXPECT_EQ(records.back().category, "");
	EXPECT_EQ(moving.images().at("b").value()->get(0)->matrixToWorld(), translation({2, 0, 0}));
}

TEST(ImageRegistration, SaysWhichStructureLacksWhat)
{
	// Once per structure, as the per-structure method meets it; the other warnings stay quiet.
	std::vector<std::unique_ptr<GenericAnatomicalStructure>> fixedStructures;
	std::vector<std::unique_ptr<GenericAnatomicalStructure>> movingStructures;
	for (const char* identifier : {"noImages", "otherKeys", "noFixedImages"})
	{
		fixedStructures.push_back(std::make_unique<GenericAnatomicalStructure>(identifier));
		movingStructures.push_back(std::make_unique<GenericAnatomicalStructure>(identifier));
	}
	fixedStructures[0]->images().set("ct", blobImage(size));
	fixedStructures[1]->images().set("ct", blobImage(size));
	fixedStructures[1]->images().set("mr", blobImage(size));
	movingStructures[1]->images().set("us", blobImage(size));
	movingStructures[2]->images().set("ct", blobImage(size));
	const auto fixed = RegistrationFixtures::collectionOf(std::move(fixedStructures));
	const auto moving = RegistrationFixtures::collectionOf(std::move(movingStructures));
	ASCRegistrationMethods::PerAnatomy<ImageRegistration> method("RigidImages", "Rigid Images");
	Log::ScopedCapture capture;
	EXPECT_FALSE(method.computeRegistration(*fixed, *moving));
	EXPECT_EQ(capture.sink().texts(Log::Warning),
			  (std::vector<std::string>{"Skipping rigid image registration of noImages: the moving structure holds no image",
										"Skipping rigid image registration of otherKeys: no image key in common (fixed: ct, mr; moving: us)",
										"Skipping rigid image registration of noFixedImages: the fixed structure holds no image"}));
}

TEST(ImageRegistration, AStructureDeletedByAReceiverOfItsProgressEndsTheRegistration)
{
	// Deleted while the images of "a" are registered: neither the freed structure nor its images
	// are read after that, and the moving images of a surviving structure are given back.
	for (const bool fixedGoes : {true, false})
	{
		auto fixed = std::make_unique<GenericAnatomicalStructure>("s");
		auto moving = std::make_unique<GenericAnatomicalStructure>("s");
		for (const char* key : {"a", "b"})
		{
			fixed->images().set(key, blobImage(size));
			moving->images().set(key, blobImage(size, translation({2, 0, 0})));
		}
		std::unique_ptr<GenericAnatomicalStructure>& goes = fixedGoes ? fixed : moving;
		HostAtStep host("Registering images", 1, [&goes] { goes.reset(); });
		ImageRegistration registration;
		registration.setProgress(&host);
		Log::ScopedCapture capture;
		EXPECT_FALSE(registration.computeRegistration({*fixed, *moving, false, nullptr})) << fixedGoes;
		EXPECT_FALSE(goes);
		// The host names the image set that went with the structure: one error for one deletion.
		EXPECT_EQ(capture.texts(Log::Error),
			(std::vector<std::string>{std::string("Failed to register images: the ") + (fixedGoes ? "fixed" : "moving") +
				" image set was deleted during the registration"}))
			<< fixedGoes;
		if (moving)
		{
			EXPECT_EQ(moving->images().at("a").value()->get(0)->matrixToWorld(), translation({2, 0, 0}));
		}
	}
}

TEST(ImageRegistration, AnImageTakenOutOfAStructureByAReceiverOfItsProgressEndsTheRegistration)
{
	// The structures stay; only the image set being registered goes, from either store: it is not
	// read or moved back after that, the walk over the keys does not go on from the freed entry,
	// and the structure is not registered on the images that remain.
	for (const bool fixedGoes : {true, false})
	{
		GenericAnatomicalStructure fixed("s");
		GenericAnatomicalStructure moving("s");
		for (const char* key : {"a", "b"})
		{
			fixed.images().set(key, blobImage(size));
			moving.images().set(key, blobImage(size, translation({2, 0, 0})));
		}
		GenericAnatomicalStructure& from = fixedGoes ? fixed : moving;
		HostAtStep host("Registering images", 1, [&from] { from.images().take("a"); });
		ImageRegistration registration;
		registration.setProgress(&host);
		Log::ScopedCapture capture;
		EXPECT_FALSE(registration.computeRegistration({fixed, moving, false, nullptr})) << fixedGoes;
		EXPECT_FALSE(from.images().contains("a"));
		EXPECT_EQ(capture.texts(Log::Error),
			(std::vector<std::string>{std::string("Failed to register images: the ") + (fixedGoes ? "fixed" : "moving") +
				" image set was deleted during the registration"}))
			<< fixedGoes;
		for (const char* key : {"a", "b"})
			if (moving.images().contains(key))
			{
				EXPECT_EQ(moving.images().at(key).value()->get(0)->matrixToWorld(), translation({2, 0, 0})) << key;
			}
	}
}

TEST(ImageRegistration, AnImageRenamedOrTakenAndKeptByAReceiverOfItsProgressEndsTheRegistration)
{
	// The set lives on, so the host reports nothing: the walk over the keys must not go on from
	// the entry that went, and the structure is not registered on a set it no longer holds there.
	const struct
	{
		const char* what;
		std::function<void(KeyValueStore<std::unique_ptr<SharedImageSet>>&, std::unique_ptr<SharedImageSet>&)> act;
	} cases[] = {{"renamed", [](auto& images, auto&) { images.rename("a", "z"); }},
		{"taken and kept", [](auto& images, auto& kept) { kept = images.take("a"); }}};
	for (const auto& c : cases)
		for (const bool fixedSide : {true, false})
		{
			GenericAnatomicalStructure fixed("s");
			GenericAnatomicalStructure moving("s");
			for (const char* key : {"a", "b"})
			{
				fixed.images().set(key, blobImage(size));
				moving.images().set(key, blobImage(size, translation({2, 0, 0})));
			}
			GenericAnatomicalStructure& from = fixedSide ? fixed : moving;
			std::unique_ptr<SharedImageSet> kept;
			HostAtStep host("Registering images", 1, [&] { c.act(from.images(), kept); });
			ImageRegistration registration;
			registration.setProgress(&host);
			Log::ScopedCapture capture;
			EXPECT_FALSE(registration.computeRegistration({fixed, moving, false, nullptr})) << c.what << fixedSide;
			EXPECT_EQ(capture.texts(Log::Error),
				std::vector<std::string>{"Failed to register s: the image set under key a was renamed or taken out of its structure "
										 "during the image registration"})
				<< c.what << fixedSide;
			for (const SharedImageSet* set : {moving.images().contains("a") ? moving.images().at("a").value().get() : nullptr,
					 moving.images().contains("z") ? moving.images().at("z").value().get() : nullptr, kept.get()})
				if (set && !fixedSide)
				{
					EXPECT_EQ(set->get(0)->matrixToWorld(), translation({2, 0, 0})) << c.what;
				}
		}
}
}
}
