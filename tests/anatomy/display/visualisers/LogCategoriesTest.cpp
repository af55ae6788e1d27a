// Every message of the display side, at its level and in its category (the empty one included),
// as the capturing sink receives it.
#include "tests/anatomy/display/visualisers/VisualiserFixtures.h"

#include "anatomy/display/projection/ASCProjectionAlgorithm.h"
#include "anatomy/display/projection/ASCProjectionController.h"
#include "anatomy/display/projection/ProjectedAnatomicalStructure.h"
#include "anatomy/display/visualisers/ASCDataDisplayHandler.h"
#include "host/lib/display/DisplayHandlers.h"
#include "host/lib/display/View.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Kestrion;
using namespace Kestrion::Testing;

namespace
{
using Vis = AnatomicalStructureVisualiser;

/// A collection whose planes are drawn, and a structure without keypoints to anchor them.
struct PlaneScene
{
	GenericASC collection;
	GenericAnatomicalStructure owner{"Kestrion.Spine.L1"};
	// Handed over ready-made because no collection visualiser is there to work them out; the set
	// describes a scene with neither focus nor selection.
	const std::set<std::string> classes{"!focus", "!selected", "!any-selected", "!is2d", "!projective"};
	PlaneScene()
	{
		// Both parameters ask for the plane itself, not just its normal, so a plane that is
		// missing afterwards was refused for its direction and not for its style.
		addRule(collection, "Planes", [](Properties& p) {
			p.setParam("visibility", true);
			p.setParam("show_only_plane_normals", false);
		});
	}
};

// A data component whose type is foreign to the display options; its id is what the refusal
// quotes.
class OtherComponent : public DataComponent<OtherComponent>
{
public:
	std::string id() const override { return "Other"; }
};
}

TEST(DisplayLog, EveryMessageHasItsLevelAndCategory)
{
	// The once-per-process anchor fallback of planes and arrows (error, empty category) is checked
	// where planes are styled.
	TestSupport::ensureApplication();
	struct Expected
	{
		int level;
		std::string category, text;
	};
	struct Case
	{
		const char* name;
		// Builds its own scene and lets it go out of scope before the records are read, so
		// messages from destructors count as well.
		std::function<void()> trigger;
		std::vector<Expected> expected;
	};
	const std::vector<Case> cases = {
		{"plane without direction",
			[] {
				PlaneScene s;
				GlPlane plane;
				// The first three numbers are the normal: (0, 0, 0) has length zero and gives no
				// direction, whatever the fourth number is. The key "flat" comes back in the
				// message.
				Vis::updateGlPlane("flat", Eigen::Vector4d(0, 0, 0, 1), plane, s.collection.components(), s.classes, s.owner, Properties());
			},
			{{Log::Warning, "AnatomyPlugin.AnatomicalStructureVisualiser", "Skipping plane 'flat': normal is zero or not finite."}}},
		{"no visualiser made",
			[] {
				GUI::DisplayHandlers handlers;
				// The factory hands back an empty pointer, so show() has a collection and a view
				// but nothing to draw with.
				ASCDataDisplayHandlerBase handler([](AnatomicalStructureCollection&) { return std::unique_ptr<ASCVisualiser>(); });
				GUI::View view(std::make_unique<GlVolumeView>(), handlers);
				GenericASC collection;
				handler.show(collection, view);
			},
			{{Log::Error, "AnatomyPlugin.ASCDataDisplayHandler", "Failed to show GenericASC: no visualiser was made"}}},
		{"malformed shader name",
			[] {
				GenericASC collection;
				GlVolumeView view;
				SharedImageSet xray;
				ProjectedAnatomicalStructure projection(collection, collection, &view, xray);
				projection.getOrCreateGlProgram("vertex:fragment");
			},
			{{Log::Error, "", "Could not find shader for vertex:fragment"}}},
		{"projection without X-ray images",
			[] {
				GenericASC collection;
				// Only the X-ray images are missing here; the message is worded for either of the
				// two being gone.
				ASCProjectionAlgorithm algorithm(&collection, nullptr);
				ASCProjectionController controller(&algorithm);
				controller.init();
			},
			{{Log::Warning, "AnatomyPlugin.ASCProjectionController", "Skipping the projections: the collection or the X-ray images are gone"}}},
		{"display options of another type",
			[] {
				ASCDisplayOptions options;
				options.assign(OtherComponent());
			},
			{{Log::Error, "AnatomyPlugin.ASCDisplayOptions", "Cannot assign data component 'Other' to 'ASCDisplayOptions': the types differ."}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A fresh capture for each case, opened before the trigger, keeps the records of one case
		// out of the next. It listens from Detail upwards, and the loop below drops what lies
		// under Warning, so chatter at lower levels can change without breaking the table.
		Log::ScopedCapture capture(Log::Detail);
		c.trigger();
		std::vector<Log::Record> records;
		for (const Log::Record& record : capture.records())
			if (record.level >= Log::Warning)
				records.push_back(record);
		// An unexpected extra message fails here too. The assertion also guards the indexing
		// below, and it ends the whole test, so later cases don't run after a wrong count.
		ASSERT_EQ(records.size(), c.expected.size());
		for (std::size_t i = 0; i < records.size(); ++i)
		{
			EXPECT_EQ(records[i].level, c.expected[i].level) << i;
			EXPECT_EQ(records[i].category, c.expected[i].category) << i;
			EXPECT_EQ(records[i].text, c.expected[i].text) << i;
		}
	}
}
