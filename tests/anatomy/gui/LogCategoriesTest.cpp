// Every message of the browser's tables and the style-sheet inspector, with its level and its
// category (the empty one included), as the capturing sink receives it.
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/inspector/InspectStyleSheetsAlgorithm.h"
#include "anatomy/display/inspector/InspectStyleSheetsController.h"
#include "anatomy/display/inspector/StyleSheetListModel.h"
#include "anatomy/display/inspector/StyleSheetsWidget.h"
#include "anatomy/gui/browser/KeyValueStoreTableModel.h"
#include "anatomy/structures/GenericASC.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QListView>

#include <functional>

namespace Kestrion
{
namespace
{
using internal::KeyValueStoreTableModel;

/// Widgets need the application before they are built.
struct WithApplication
{
	// A base class is constructed before the members of the class deriving from it, so the
	// application already exists when the table model or the inspector's controller is built as a
	// member.
	WithApplication() { TestSupport::ensureApplication(); }
};

/// A store of three keypoints ("", "Kestrion.A", "Kestrion.B") and an entry without value.
struct Table : WithApplication
{
	Table()
	{
		asc.keypoints()[""].set(Eigen::Vector3d(0, 0, 0));
		asc.keypoints()["Kestrion.A"].set(Eigen::Vector3d(1, 0, 0));
		asc.keypoints()["Kestrion.B"].set(Eigen::Vector3d(2, 0, 0));
		// Indexing alone creates the entry and no set() follows, which gives a key that is listed
		// in a row but holds nothing to rename.
		asc.keypoints()["Kestrion.Empty"];
	}
	// Finds the row by its key, so the cases do not depend on the order in which the model lists
	// the keys; -1 when no row has it.
	int row(const std::string& key) const
	{
		for (int r = 0; r < model.rowCount(); ++r)
			if (*model.keyAt(r) == key)
				return r;
		return -1;
	}
	GenericASC asc;
	// Declared after the collection because it is given pointers into it: the collection must be
	// built first and destroyed last.
	KeyValueStoreTableModel<Eigen::Vector3d> model{nullptr, &asc.keypoints(), &asc, nullptr};
};

/// The style-sheet inspector of a collection, its first sheet shown.
struct Inspector : WithApplication
{
	Inspector()
	{
		controller.init();
		list()->setCurrentIndex(list()->model()->index(0, 0));
	}
	QListView* list() const { return controller.styleSheetsWidget()->listView(); }
	PropertiesWidget* editor() const { return controller.styleSheetsWidget()->ruleEditors().front(); }
	GenericASC asc;
	AnatomyPlugin::InspectStyleSheetsAlgorithm algorithm{asc};
	AnatomyPlugin::InspectStyleSheetsController controller{&algorithm};
};
}

// Each case builds its own fixture inside its function, so the set-up runs under the capture as
// well and must itself stay silent from warning level upwards. Exactly one such record may remain,
// the refusal.
TEST(LogCategories, EachRefusalLogsItsTextAtErrorLevelInItsCategory)
{
	const struct Case
	{
		const char* what;
		std::function<void()> act;
		const char* category;
		std::string text;
	} cases[] = {
		{"rename to an empty key", [] { Table t; t.model.setData(t.model.index(t.row("Kestrion.A"), 0), QStringLiteral("  ")); },
			"KeyValueStoreTableModel", "Key must be non-empty."},
		{"rename to a present key", [] { Table t; t.model.setData(t.model.index(t.row("Kestrion.A"), 0), QStringLiteral("Kestrion.B")); },
			"KeyValueStoreTableModel", "Key 'Kestrion.B' exists already."},
		{"rename of an entry without value",
			[] { Table t; t.model.setData(t.model.index(t.row("Kestrion.Empty"), 0), QStringLiteral("Kestrion.C")); },
			"KeyValueStoreTableModel", "Key 'Kestrion.Empty' holds no valid value and cannot be renamed."},
		{"visibility of the empty key", [] { Table t; t.model.setData(t.model.index(t.row(""), 2), false); },
			"KeyValueStoreTableModel", "Key must be non-empty."},
		{"rule edit without a shown sheet",
			[] {
				Inspector i;
				PropertiesWidget* editor = i.editor();
				// Every sheet removed elsewhere: the editor has no sheet any more.
				auto* options = i.algorithm.asc().components().getOrCreate<ASCDisplayOptions>();
				// Takes the name from row 0 on every pass, as the remaining sheets move up after a
				// removal. The loop relies on the list model following the options at once;
				// otherwise the row count would never reach zero.
				while (i.list()->model()->rowCount() > 0)
					options->removeStyleSheetsByName(i.list()->model()->index(0, 0).data().toString().toStdString());
				emit editor->parameterChanged(QStringLiteral("selector"));
			},
			"", "No properties"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Log::ScopedCapture capture;
		c.act();
		std::vector<Log::Record> errors;
		for (const Log::Record& record : capture.sink().records())
			if (record.level >= Log::Warning)
				errors.push_back(record);
		// Stops the case here when the count is wrong, since the lines below read the first
		// element and an empty vector has none.
		ASSERT_EQ(errors.size(), 1u);
		EXPECT_EQ(errors[0].level, Log::Error);
		EXPECT_EQ(errors[0].category, c.category);
		EXPECT_EQ(errors[0].text, c.text);
	}
}
}
