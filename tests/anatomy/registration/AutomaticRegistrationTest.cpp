/*
 * Checks how one registration method is chosen among several candidates, by what applies to the
 * two structures and by the fallback type. Stub candidates answer with a translation along x equal
 * to their tag, and chosen() reads that tag back from the result, so the choice shows without real
 * geometry. Candidates are tested through canRegister, and the selected one then runs
 * computeRegistration; its failure is the final answer. The last test leaves the stubs and looks
 * at the built-in candidate list, with one real registration.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/registration/AutomaticRegistration.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"

#include <gtest/gtest.h>

#include <set>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;
using Type = AnatomicalStructureRegistration::RegistrationType;

/// A candidate that applies when told to and answers with a translation by its tag, so the
/// choice can be read off the result. Records the rigid flag of its last test and run.
class Candidate : public AnatomicalStructureRegistration
{
public:
	// With succeeds = false the candidate claims to apply and then returns nothing, which
	// AFailingChoiceIsNotReplaced needs.
	Candidate(int tag, Type type, bool applies, bool succeeds = true)
		: m_tag(tag)
		, m_type(type)
		, m_applies(applies)
		, m_succeeds(succeeds)
	{
	}
	std::optional<AnatomicalStructureDeformation> computeRegistration(const StructurePair& structures) const override
	{
		ranRigid = structures.rigid;
		if (!m_succeeds)
			return std::nullopt;
		ScaledIso3 t = ScaledIso3::identity();
		t.translation() = Eigen::Vector3d(m_tag, 0, 0);
		return AnatomicalStructureDeformation(t);
	}
	bool canRegister(const StructurePair& structures) const override
	{
		testedRigid = structures.rigid;
		return m_applies;
	}
	RegistrationType registrationType() const override { return m_type; }

	// Mutable because both recording methods are const. An empty value means that the method was
	// not called, and it compares unequal to true and false alike.
	mutable std::optional<bool> testedRigid;
	mutable std::optional<bool> ranRigid;

private:
	int m_tag;
	Type m_type;
	bool m_applies;
	bool m_succeeds;
};

const Type localLinear = AnatomicalStructureRegistration::LocalLinear;
const Type deformable = AnatomicalStructureRegistration::Deformable;

/// The standard candidates by tag: 1, 2 points and planes (type 2), 3 deformable mesh (type 4),
/// 4 rigid images (type 2); the set says which apply.
AutomaticRegistration automaticWith(const std::set<int>& applying, int type)
{
	// The position in the list matters, since a later linear candidate wins over an earlier one;
	// the tags follow that order.
	AutomaticRegistration::Candidates candidates;
	candidates.push_back(std::make_unique<Candidate>(1, localLinear, applying.count(1) > 0));
	candidates.push_back(std::make_unique<Candidate>(2, localLinear, applying.count(2) > 0));
	candidates.push_back(std::make_unique<Candidate>(3, deformable, applying.count(3) > 0));
	candidates.push_back(std::make_unique<Candidate>(4, localLinear, applying.count(4) > 0));
	AutomaticRegistration automatic(std::move(candidates), nullptr);
	automatic.setFallbackRegistrationType(static_cast<Type>(type));
	return automatic;
}

/// The tag of the chosen candidate, 0 for the identity, -1 for none.
int chosen(const AutomaticRegistration& automatic)
{
	GenericAnatomicalStructure fixed("f");
	GenericAnatomicalStructure moving("m");
	Log::ScopedCapture quiet;
	const auto result = automatic.computeRegistration({fixed, moving, false, nullptr});
	// Tags start at 1, so 0 and -1 stay free for the identity and for no result. The tags are
	// small whole numbers, exact in a double, so the cast loses nothing.
	return result ? static_cast<int>(result->linearPart().translation().x()) : -1;
}

TEST(AutomaticRegistration, ChoosesByContentAndTheDeformableBit)
{
	struct Row
	{
		std::set<int> applying;
		int withDeformable;
		int withoutDeformable;
	};
	// Tag 3 is the deformable one. With the deformable bit it wins whenever it applies, otherwise
	// the last applying candidate does: {1, 2, 4} gives 4, {1, 2, 3, 4} gives 3. Without the bit
	// the last applying linear candidate goes first, and 3 is used only when nothing else applies:
	// {1, 2, 3} gives 2, {3} gives 3.
	const Row rows[] = {
		{{}, -1, -1},
		{{1, 2}, 2, 2},
		{{1, 2, 4}, 4, 4},
		{{1, 2, 3}, 3, 2},
		{{4}, 4, 4},
		{{3}, 3, 3},
		{{3, 4}, 3, 4},
		{{1, 2, 3, 4}, 3, 4},
	};
	for (const Row& row : rows)
	{
		const std::string name = "candidates " + std::to_string(row.applying.size()) + " first " +
								 (row.applying.empty() ? "-" : std::to_string(*row.applying.begin()));
		// The values 4 to 7 contain the bit of Deformable, 1 to 3 lack it; the lower bits must
		// make no difference within either group.
		for (int type : {4, 5, 6, 7})
			EXPECT_EQ(chosen(automaticWith(row.applying, type)), row.withDeformable) << name << " type " << type;
		for (int type : {1, 2, 3})
			EXPECT_EQ(chosen(automaticWith(row.applying, type)), row.withoutDeformable) << name << " type " << type;
		// Type 0 gives the identity whatever applies, even for the empty set, and so canRegister
		// must be true as well.
		EXPECT_EQ(chosen(automaticWith(row.applying, 0)), 0) << name;
		GenericAnatomicalStructure fixed("f"), moving("m");
		EXPECT_TRUE(automaticWith(row.applying, 0).canRegister({fixed, moving, false, nullptr}));
	}
}

TEST(AutomaticRegistration, TestsWithRigidFalseAndRunsWithTheCallersFlag)
{
	AutomaticRegistration::Candidates candidates;
	auto owned = std::make_unique<Candidate>(1, localLinear, true);
	// The list takes over ownership; this pointer stays usable while automatic holds the candidate
	// and lets the test read what was recorded.
	const Candidate* candidate = owned.get();
	candidates.push_back(std::move(owned));
	AutomaticRegistration automatic(std::move(candidates), nullptr);
	GenericAnatomicalStructure fixed("f");
	GenericAnatomicalStructure moving("m");
	ASSERT_TRUE(automatic.computeRegistration({fixed, moving, true, nullptr}));
	// The caller passes rigid = true, yet the question whether the candidate applies must be put
	// with false. Since an empty optional equals neither, both checks also prove that the methods
	// were called.
	EXPECT_EQ(candidate->testedRigid, false);
	EXPECT_EQ(candidate->ranRigid, true);
}

TEST(AutomaticRegistration, NamesTheFixedStructureWhenNothingApplies)
{
	AutomaticRegistration automatic = automaticWith({}, 7);
	GenericAnatomicalStructure fixed("Kestrion.Spine.L2");
	GenericAnatomicalStructure moving("other");
	Log::ScopedCapture capture;
	EXPECT_FALSE(automatic.computeRegistration({fixed, moving, false, nullptr}));
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to find suitable registration method for Kestrion.Spine.L2"});
	EXPECT_FALSE(automatic.canRegister({fixed, moving, false, nullptr}));
}

TEST(AutomaticRegistration, AFailingChoiceIsNotReplaced)
{
	AutomaticRegistration::Candidates candidates;
	candidates.push_back(std::make_unique<Candidate>(1, localLinear, true));
	candidates.push_back(std::make_unique<Candidate>(2, localLinear, true, false));
	AutomaticRegistration automatic(std::move(candidates), nullptr);
	// Both candidates apply, and the later one, tag 2, is chosen and fails. The answer has to be
	// -1, not the 1 of the candidate that would have worked.
	EXPECT_EQ(chosen(automatic), -1);
}

TEST(AutomaticRegistration, StandardCandidates)
{
	const AutomaticRegistration automatic;
	EXPECT_EQ(automatic.registrationType(), deformable);
	ASSERT_EQ(automatic.candidates().size(), 5u);
	EXPECT_EQ(automatic.candidates()[0]->registrationType(), AnatomicalStructureRegistration::GlobalLinear);
	// dynamic_cast gives null for another type, so the ASSERT has to come before the modes are
	// read. The order counts too: with planes stands after without, so it wins where both apply.
	const auto* without = dynamic_cast<const PointsAndPlanes*>(automatic.candidates()[1].get());
	const auto* with = dynamic_cast<const PointsAndPlanes*>(automatic.candidates()[2].get());
	ASSERT_TRUE(without && with);
	EXPECT_EQ(without->p_mode.value(), PointsAndPlanes::RotationWithoutPlanes);
	EXPECT_EQ(with->p_mode.value(), PointsAndPlanes::RotationWithPlanes);
	EXPECT_TRUE(dynamic_cast<const AnatomicalStructureRegistrations::DeformableMesh*>(automatic.candidates()[3].get()));
	EXPECT_TRUE(dynamic_cast<const AnatomicalStructureRegistrations::ImageRegistration*>(automatic.candidates()[4].get()));

	// The planes decide the rotation here: keypoints alone could not turn a single point.
	const Eigen::Affine3d known = similarity(0.3, {0, 0, 1}, {1, 2, 3}, 1.0);
	// One plane would leave the turn about its own normal open; two with normals along x and y
	// settle it. Only the rotation is compared, not the translation.
	const std::vector<Eigen::Vector4d> planes = {planeThrough({1, 0, 0}, {10, 0, 0}), planeThrough({0, 1, 0}, {0, 10, 0})};
	auto fixed = structureWith("s", {{0, 0, 0}}, planes, known);
	auto moving = structureWith("s", {{0, 0, 0}}, planes);
	const auto result = automatic.computeRegistration({*fixed, *moving, false, nullptr});
	ASSERT_TRUE(result);
	EXPECT_LT(angleBetween(result->linearPart().orthogonal(), known.linear()), 1e-6);
}
}
}
