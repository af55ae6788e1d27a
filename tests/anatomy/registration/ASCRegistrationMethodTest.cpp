/*
 * Tests the factory that makes registration methods from string identifiers, then the defaults of
 * the method base class and the method that does nothing but report an error. The factory tests
 * feed it creators built by one helper; each object made that way carries a tag, so a lookup tells
 * which of several creators answered. Three of them fill a factory of their own. The fourth writes
 * to the process-wide instance and takes nothing out again, so its entry is still there for tests
 * that run later in the same process.
 */
#include "anatomy/registration/ASCRegistrationMethod.h"
#include "anatomy/registration/ReturnError.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/support/LogCapture.h"
#include "host/lib/algorithm/PluginListings.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
/// A method whose identifier and a tag are given; the tag tells which creator made it.
class Named : public ASCRegistrationMethod
{
public:
	Named(std::string id, int tag)
		: tag(tag)
		, m_id(std::move(id))
	{
	}
	bool computeRegistration(AnatomicalStructureCollection&, AnatomicalStructureCollection&) override { return true; }
	std::string identifier() const override { return m_id; }
	int tag;

private:
	std::string m_id;
};

ASCRegistrationMethod::Factory::Creator creatorOf(const std::string& id, int tag, int* calls = nullptr)
{
	// The identifier and the tag are captured by value, so the creator may outlive the arguments.
	// The counter stays a plain pointer and must live as long as the creator can still be called.
	return [id, tag, calls] {
		if (calls)
			++*calls;
		return std::make_unique<Named>(id, tag);
	};
}

/// A factory of its own: the default constructor is for the process-wide instance only.
struct LocalFactory : ASCRegistrationMethod::Factory
{
};

int tagOf(const ASCRegistrationMethod::Factory& factory, const std::string& id)
{
	auto method = factory.create(id);
	// The cast is unchecked: it holds for factories filled through creatorOf, whose creators make
	// a Named. -1 stands for "no method", so tags must not be negative.
	return method ? static_cast<Named&>(*method).tag : -1;
}

TEST(ASCRegistrationMethodFactory, FilesCreatorsByIdentifierInByteOrder)
{
	LocalFactory factory;
	int calls = 0;
	factory.registerType(creatorOf("b", 1, &calls));
	EXPECT_EQ(calls, 1);  // one throw-away prototype to learn the identifier
	factory.registerType(creatorOf("PerAnatomyRigidImages", 2));
	factory.registerType(creatorOf("ICP", 3));
	factory.registerType(creatorOf("a", 4));
	// Upper-case letters come before lower-case ones in byte order ('I' is 73, 'P' 80, 'a' 97, 'b'
	// 98), so ICP leads although it was registered third.
	EXPECT_EQ(factory.identifiers(), (std::vector<std::string>{"ICP", "PerAnatomyRigidImages", "a", "b"}));

	EXPECT_EQ(tagOf(factory, "ICP"), 3);
	EXPECT_EQ(tagOf(factory, "icp"), -1);
	EXPECT_EQ(tagOf(factory, ""), -1);
	// Each creation is a new object.
	EXPECT_NE(factory.create("a"), factory.create("a"));

	// The later creator of an identifier wins.
	factory.registerType(creatorOf("ICP", 30));
	EXPECT_EQ(tagOf(factory, "ICP"), 30);
	// Five registrations leave four entries: the second ICP replaced the first.
	EXPECT_EQ(factory.identifiers().size(), 4u);
}

TEST(ASCRegistrationMethodFactory, CopiesAreIndependent)
{
	LocalFactory original;
	original.registerType(creatorOf("Shared", 1));
	// The copy is taken while both sides know Shared with tag 1. If the two shared their storage,
	// OnlyOriginal would turn up in the copy and tag 4 in the original.
	ASCRegistrationMethod::Factory copy(original);
	original.registerType(creatorOf("OnlyOriginal", 2));
	copy.registerType(creatorOf("OnlyCopy", 3));
	copy.registerType(creatorOf("Shared", 4));
	EXPECT_EQ(original.identifiers(), (std::vector<std::string>{"OnlyOriginal", "Shared"}));
	EXPECT_EQ(copy.identifiers(), (std::vector<std::string>{"OnlyCopy", "Shared"}));
	EXPECT_EQ(tagOf(original, "Shared"), 1);
	EXPECT_EQ(tagOf(copy, "Shared"), 4);
}

TEST(ASCRegistrationMethodFactory, RefusesCreatorsThatMakeNothing)
{
	LocalFactory factory;
	EXPECT_THROW(factory.registerType(ASCRegistrationMethod::Factory::Creator()), std::bad_function_call);
	Log::ScopedCapture capture;
	// This creator can be called, unlike the empty one above, but yields null, so there is no
	// identifier to file it under. It is logged instead of thrown.
	factory.registerType([] { return std::unique_ptr<ASCRegistrationMethod>(); });
	EXPECT_TRUE(factory.identifiers().empty());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to register a registration method: its creator made no method"});
}

TEST(ASCRegistrationMethodFactory, ProcessWideInstanceIsPublished)
{
	ASCRegistrationMethod::Factory& factory = ASCRegistrationMethod::factory();
	EXPECT_EQ(&factory, &ASCRegistrationMethod::factory());
	factory.registerType(creatorOf("ZZ.TestOnly", 1));
	std::vector<std::string> listed = PluginListings::entries("Registration methods");
	// A method only some registrations offer is listed with what it needs.
	ASSERT_FALSE(listed.empty());
	EXPECT_EQ(listed.back(), "PerAnatomyImageBasedRefine (only in a registration given a fixed and a moving image set)");
	// The factory does not know this last entry, so it has to go before the two lists can be
	// compared.
	listed.pop_back();
	EXPECT_EQ(listed, factory.identifiers());
	EXPECT_EQ(listed.back(), "ZZ.TestOnly");
}

TEST(ASCRegistrationMethod, DefaultsAndAccessors)
{
	Named method("X", 0);
	// Named does not override name(), so the base class answers with the identifier.
	EXPECT_EQ(method.name(), "X");
	EXPECT_FALSE(method.rigid());
	EXPECT_EQ(method.progress(), nullptr);
	method.setRigid(true);
	EXPECT_TRUE(method.rigid());
}

TEST(ReturnError, FailsWithItsMessageAndTouchesNothing)
{
	ASCRegistrationMethods::ReturnError method("no method \"Foo\"");
	EXPECT_EQ(method.identifier(), "ReturnError");
	EXPECT_EQ(method.name(), "Return an error");
	EXPECT_FALSE(method.rigid());
	EXPECT_EQ(method.progress(), nullptr);

	GenericASC fixed, moving;
	moving.addAnatomicalStructure("A", std::make_unique<GenericAnatomicalStructure>());
	const Eigen::Matrix4d m = Eigen::Affine3d(Eigen::Translation3d(4, 5, 6)).matrix();
	moving.setMatrixToWorld(m, true);

	// The second run shows that a failure leaves no state behind: each run logs its message
	// exactly once, in a capture of its own.
	for (int run = 0; run < 2; ++run)
	{
		Log::ScopedCapture capture;
		EXPECT_FALSE(method.computeRegistration(fixed, moving));
		const auto records = capture.records();
		ASSERT_EQ(records.size(), 1u);
		EXPECT_EQ(records[0].level, Log::Error);
		EXPECT_EQ(records[0].category, "");
		EXPECT_EQ(records[0].text, "Error: no method \"Foo\"");
	}
	EXPECT_EQ(fixed.numAnatomicalStructures(), 0);
	ASSERT_EQ(moving.numAnatomicalStructures(), 1);
	EXPECT_EQ(moving.anatomicalStructure(0).identifier(), "A");
	EXPECT_TRUE(moving.matrixToWorld().isApprox(m));
}
}
}
