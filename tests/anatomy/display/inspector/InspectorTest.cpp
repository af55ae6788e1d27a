// The style-sheet inspector on a collection that is on screen, driven as a user would.
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/inspector/InspectStyleSheetsAlgorithm.h"
#include "anatomy/display/inspector/InspectStyleSheetsController.h"
#include "anatomy/display/inspector/StyleSheetListModel.h"
#include "anatomy/display/inspector/StyleSheetsWidget.h"
#include "anatomy/display/visualisers/ASCDataDisplayHandler.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/support/LogCapture.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/DataList.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/gui/MainWindowBase.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "tests/anatomy/display/visualisers/VisualiserFixtures.h"
#include "tests/anatomy/gui/HostWindow.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
// Used as the key when the point is put into the structure and again when its drawn counterpart is
// looked up.
const char* const keypoint = "Kestrion.Spine.Vertebra.Body.Center";

/// A collection with one keypoint, on screen in a 3D view, with a sheet "Test" of three rules
/// after the defaults and a one-rule sheet "Single".
struct Inspected
{
	std::unique_ptr<DisplayWidgetMulti> display;
	GenericASC collection;
	// Belongs to the component list of the collection. A test that exchanges the options has to
	// fetch this pointer anew.
	ASCDisplayOptions* options = nullptr;
	InspectStyleSheetsAlgorithm algorithm{collection};
	std::unique_ptr<InspectStyleSheetsController> controller;

	// The defaults fill rows 0 to 4 of the list, so "Test" is row 5 and "Single" is row 6, the
	// numbers the tests select by. The display gets the collection before the inspector starts,
	// and the controller learns of the display before init.
	Inspected()
	{
		// Qt needs an application object before the first widget is made, so this precedes the
		// display and the controller.
		TestSupport::ensureApplication();
		auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L1");
		structure->keypoints()[keypoint].set(Eigen::Vector3d(1, 2, 3));
		collection.addAnatomicalStructure(std::move(structure));
		options = collection.components().getOrCreate<ASCDisplayOptions>();
		StyleSheet& test = *options->getOrAppendStyleSheet("Test");
		test.appendOrModify(Selector::parse("Keypoints"), [](Properties& p) { p.setParam("color", Eigen::Vector4d(1, 0, 0, 1)); });
		test.appendOrModify(Selector::parse("Meshes"), [](Properties& p) { p.setParam("line_width", 2.0); });
		test.appendOrModify(Selector::parse("Planes"), [](Properties& p) { p.setParam("visibility", false); });
		options->getOrAppendStyleSheet("Single")->appendOrModify(Selector::parse("Splines"), [](Properties& p) {
			p.setParam("line_width", 3.0);
		});
		auto handlers = std::make_unique<GUI::DisplayHandlers>();
		handlers->add(std::make_unique<ASCDataDisplayHandler<GenericASC, ASCVisualiser>>());
		display = std::make_unique<DisplayWidgetMulti>(std::move(handlers));
		display->addView(std::make_unique<GlVolumeView>())->showData(&collection);
		controller = std::make_unique<InspectStyleSheetsController>(&algorithm);
		controller->setDisplay(display.get());
		controller->init();
	}
	// Members go in reverse order of declaration, which would delete the collection before the
	// display that draws it. The inspector and then the display are therefore let go here, while
	// the collection still exists.
	~Inspected()
	{
		controller.reset();
		display.reset();
	}
	detail::StyleSheetsWidget& widget() { return *controller->styleSheetsWidget(); }
	// The cast relies on the view showing the list model directly, with no proxy model in between.
	detail::StyleSheetListModel& model() { return *static_cast<detail::StyleSheetListModel*>(widget().listView()->model()); }
	void select(int row) { widget().listView()->setCurrentIndex(model().index(row)); }
	int selectedRow() { return widget().listView()->selectionModel()->currentIndex().row(); }
	/// The group boxes that hold a rule editor and are not yet deleted.
	std::size_t liveBoxes()
	{
		// Boxes taken away are deleted later, by an event. Delivering those events first keeps
		// boxes that are already given up out of the count.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		std::size_t count = 0;
		// Asking for direct children alone leaves out group boxes that an editor contains further
		// down. The comparison adds one when it is true.
		for (QGroupBox* box : controller->findChildren<QGroupBox*>())
			count += box->findChild<PropertiesWidget*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
		return count;
	}
	// Walks from the display to the drawn point anew on each call, so a test sees the current
	// state after a change. Taking the first handler and the first structure is enough because the
	// fixture adds one of each.
	const GlPoint& point()
	{
		auto* handler = static_cast<ASCDataDisplayHandlerBase*>(display->handlers().handlers().front().get());
		ASCVisualiser* visualiser = handler->visualiser(collection);
		auto& structure = static_cast<AnatomicalStructureVisualiser&>(*visualiser->anatomicalStructureVisualisers().begin()->second);
		return *structure.keypoints().objects().at(keypoint);
	}
	// A snapshot of the sheets in saved form, so that the states before and after an edit can be
	// compared block by block.
	Properties sheets() const
	{
		Properties out;
		options->styleSheets().configuration(&out);
		return out;
	}
};

// Return makes the line edit report that editing has finished; typing alone does not. Without it
// the text would stand in the field and not be written back.
void enterText(QLineEdit* edit, const QString& text)
{
	edit->setFocus();
	edit->clear();
	QTest::keyClicks(edit, text);
	QTest::keyClick(edit, Qt::Key_Return);
}
}

TEST(StyleSheetInspector, ListsEverySheetCheckedWithTheDefaultsFirst)
{
	// No options are put into this collection, so the five sheets listed below are the defaults
	// that come with new options.
	GenericASC plain;
	InspectStyleSheetsAlgorithm algorithm(plain);
	TestSupport::ensureApplication();
	detail::StyleSheetListModel model(algorithm);
	// Watches the model for as long as it lives and aborts the test program if an index, a parent
	// or a signal breaks the rules of Qt's item models.
	QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	ASSERT_EQ(model.rowCount(), 5);
	EXPECT_EQ(model.data(model.index(0)).toString(), "Default Values");
	for (int row = 0; row < 5; ++row)
	{
		EXPECT_EQ(model.data(model.index(row), Qt::CheckStateRole).toInt(), Qt::Checked) << row;
		EXPECT_EQ(model.flags(model.index(row)), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
	}
	EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
	EXPECT_FALSE(model.data(model.index(0), Qt::ToolTipRole).isValid());
	// Only the check state can be written. Other roles and invalid indexes have to be refused with
	// false.
	EXPECT_FALSE(model.setData(model.index(0), Qt::Unchecked, Qt::DisplayRole));
	EXPECT_FALSE(model.setData(QModelIndex(), Qt::Unchecked, Qt::CheckStateRole));
	// One row past the end and one before the start both give null rather than a read out of
	// range.
	EXPECT_EQ(model.sheet(5), nullptr);
	EXPECT_EQ(model.sheet(-1), nullptr);

	// A sheet block without a name.
	struct Nameless : InspectStyleSheetsAlgorithm
	{
		using InspectStyleSheetsAlgorithm::InspectStyleSheetsAlgorithm;
		// Takes the name out of the last block, which is row 4. That this reaches the list shows
		// that the model reads the sheets through the algorithm's configuration.
		void configuration(Properties* properties) const override
		{
			InspectStyleSheetsAlgorithm::configuration(properties);
			properties->subPropertiesAll().back()->removeParam("name");
		}
	} nameless(plain);
	detail::StyleSheetListModel namelessModel(nameless);
	EXPECT_EQ(namelessModel.data(namelessModel.index(4)).toString(), "MISSING NAME");
	// The row before it keeps its name, so the replacement text is limited to the block that lacks
	// one.
	EXPECT_EQ(namelessModel.data(namelessModel.index(3)).toString(), "Kestrion System Projective visualization");
}

TEST(StyleSheetInspector, AlgorithmExposesOnlyTheSheetsAndTakesOneCollection)
{
	GenericASC collection;
	GenericAnatomicalStructure structure("Kestrion.Spine.L1");
	InspectStyleSheetsAlgorithm algorithm(collection);
	Properties configuration;
	algorithm.configuration(&configuration);
	// Other options, such as meshAlpha, are not offered here; the five sheet blocks are all there
	// is to edit.
	EXPECT_EQ(configuration.numParams(), 0u);
	EXPECT_EQ(configuration.subPropertiesAll("StyleSheets").size(), 5u);
	Properties alpha;
	alpha.setParam("meshAlpha", 0.25);
	// Writing is wider than reading: an option outside the sheets still gets through. A block
	// without sheets leaves the five that are there.
	algorithm.configure(&alpha);
	EXPECT_DOUBLE_EQ(collection.components().getOrCreate<ASCDisplayOptions>()->meshAlpha.value(), 0.25);
	EXPECT_EQ(collection.components().getOrCreate<ASCDisplayOptions>()->styleSheets().size(), 5u);

	GenericASC other;
	struct Case
	{
		DataList data;
		bool compatible;
	};
	// One collection is accepted, none or two are not. The out pointer must stay null on refusal,
	// and on success the caller owns what was made, hence the delete.
	for (const Case& c : {Case{DataList{&collection}, true}, Case{DataList{}, false}, Case{DataList{&collection, &other}, false}})
	{
		Algorithm* made = nullptr;
		EXPECT_EQ(InspectStyleSheetsAlgorithm::createCompatible(c.data, &made), c.compatible);
		EXPECT_EQ(made != nullptr, c.compatible);
		delete made;
	}
	// Without an out pointer the call just answers the question and makes nothing.
	EXPECT_TRUE(InspectStyleSheetsAlgorithm::createCompatible(DataList{&collection}));
}

TEST(StyleSheetInspector, UncheckingSwitchesTheSheetOffAtOnceAndKeepsTheSelection)
{
	Inspected inspected;
	inspected.select(5);
	const std::size_t redraws = inspected.display->updates();
	// Taken before the change and used again after it, which works as long as unchecking does not
	// reset the model.
	const QModelIndex test = inspected.model().index(5);
	ASSERT_EQ(inspected.model().data(test).toString(), "Test");
	EXPECT_EQ(inspected.point().color(), Eigen::Vector3d(1, 0, 0));
	EXPECT_TRUE(inspected.model().setData(test, Qt::Unchecked, Qt::CheckStateRole));
	EXPECT_FALSE(inspected.options->getOrAppendStyleSheet("Test")->enabled.value());
	// With the sheet off its red no longer applies, and the point falls back to a colour from
	// elsewhere.
	EXPECT_NE(inspected.point().color(), Eigen::Vector3d(1, 0, 0));
	EXPECT_EQ(inspected.selectedRow(), 5);
	EXPECT_EQ(inspected.model().data(test, Qt::CheckStateRole).toInt(), Qt::Unchecked);
	EXPECT_GT(inspected.display->updates(), redraws);
}

TEST(StyleSheetInspector, EditorsFollowTheRuleCountAndAnEditChangesOneRule)
{
	Inspected inspected;
	inspected.select(5);
	ASSERT_EQ(inspected.widget().ruleEditors().size(), 3u);
	// Three rules, so three boxes, counted separately from the editors because a box could outlive
	// its editor or be left without one.
	EXPECT_EQ(inspected.liveBoxes(), 3u);
	PropertiesWidget* first = inspected.widget().ruleEditors().front();
	EXPECT_EQ(first->label("selector"), "Selector");
	EXPECT_EQ(first->label("Declarations/color"), "color");

	const Properties before = inspected.sheets();
	// One field for each number of the colour: red, green, blue and alpha.
	QList<QLineEdit*> fields = first->editor("Declarations/color")->findChildren<QLineEdit*>();
	ASSERT_EQ(fields.size(), 4);
	// Each Return writes the sheets back at once, so the colour goes from 1 0 0 over 0 0 0 to 0 1
	// 0. The editor has to survive the first write-back, or the second field would be gone.
	enterText(fields[0], "0");
	enterText(fields[1], "1");
	EXPECT_EQ(inspected.point().color(), Eigen::Vector3d(0, 1, 0));
	// Only that rule changed.
	const Properties after = inspected.sheets();
	ASSERT_EQ(after.numSubProperties(), before.numSubProperties());
	for (std::size_t i = 0; i < after.numSubProperties(); ++i)
	{
		const Properties& a = *after.subPropertiesAll()[i];
		const Properties& b = *before.subPropertiesAll()[i];
		// Sheets other than "Test" must be equal in full; inside "Test" the first rule alone may
		// differ.
		if (a.paramText("name") != std::optional<std::string>("Test"))
		{
			EXPECT_EQ(a, b) << *a.paramText("name");
			continue;
		}
		const auto rulesA = a.subPropertiesAll("styleRules");
		const auto rulesB = b.subPropertiesAll("styleRules");
		EXPECT_NE(*rulesA[0], *rulesB[0]);
		EXPECT_EQ(*rulesA[1], *rulesB[1]);
		EXPECT_EQ(*rulesA[2], *rulesB[2]);
	}

	// Another sheet with one rule leaves one editor; the others go later.
	inspected.select(6);
	// The editor list shrinks at once, while the surplus boxes wait for their deletion event,
	// which liveBoxes delivers.
	EXPECT_EQ(inspected.widget().ruleEditors().size(), 1u);
	EXPECT_EQ(inspected.liveBoxes(), 1u);
}

TEST(StyleSheetInspector, ASelectorTypedWithATypoStaysAsTypedAndMatchesNothing)
{
	Inspected inspected;
	inspected.select(5);
	EXPECT_EQ(inspected.point().color(), Eigen::Vector3d(1, 0, 0));
	auto* selector = qobject_cast<QLineEdit*>(inspected.widget().ruleEditors().front()->editor("selector"));
	ASSERT_TRUE(selector);
	Log::ScopedCapture capture;
	enterText(selector, "Keypoint");
	// The editor and the sheet keep the text to be corrected; the rule styles nothing meanwhile.
	EXPECT_EQ(selector->text(), "Keypoint");
	const Properties sheets = inspected.sheets();
	// Block 5 is "Test" and its first rule is the edited one. The saved text is what was typed,
	// although it does not parse.
	EXPECT_EQ(sheets.subPropertiesAll()[5]->subPropertiesAll("styleRules")[0]->paramText("selector"), "Keypoint");
	EXPECT_NE(inspected.point().color(), Eigen::Vector3d(1, 0, 0));
	// Eight letters were typed but one warning came, so the text is taken when editing ends and
	// not at each key.
	EXPECT_EQ(capture.texts(Log::Warning).size(), 1u);

	// Goes through the same field as before, so the write-back of the bad text must not have
	// replaced the editor.
	enterText(selector, "Keypoints");
	EXPECT_EQ(inspected.point().color(), Eigen::Vector3d(1, 0, 0));
}

TEST(StyleSheetInspector, ChangesElsewhereReloadAndResetOnlyWhenSheetsComeOrGo)
{
	Inspected inspected;
	inspected.select(5);
	int resets = 0;
	QObject::connect(&inspected.model(), &QAbstractItemModel::modelReset, [&] { ++resets; });

	// A rule rewritten elsewhere: the editors show it and the selection stays.
	inspected.options->getOrAppendStyleSheet("Test")->appendOrModify(Selector::parse("Keypoints"), [](Properties& p) {
		p.setParam("color", Eigen::Vector4d(0, 0, 1, 1));
	});
	EXPECT_EQ(resets, 0);
	EXPECT_EQ(inspected.selectedRow(), 5);
	// Read after the change from elsewhere. Field 2 is the blue number, which was 0 before.
	QList<QLineEdit*> fields = inspected.widget().ruleEditors().front()->editor("Declarations/color")->findChildren<QLineEdit*>();
	EXPECT_EQ(fields[2]->text(), "1");

	// A sheet added elsewhere resets the list; the editors stay with the last shown sheet.
	inspected.options->getOrAppendStyleSheet("Added");
	// A new sheet changes the number of rows, and a reset is how the model tells the view. Five
	// defaults, the two of the fixture and this one make eight.
	EXPECT_EQ(resets, 1);
	EXPECT_EQ(inspected.model().rowCount(), 8);
	EXPECT_EQ(inspected.widget().ruleEditors().size(), 3u);
}

TEST(StyleSheetInspector, OptionsThatTookThePlaceOfTheFirstAreListedAndRedrawn)
{
	// Each way of exchanging the options gets a fresh fixture, so one replacement cannot lean on
	// what another left behind.
	for (const auto& [name, replace] : Testing::optionReplacements())
	{
		SCOPED_TRACE(name);
		Inspected inspected;
		replace(inspected.collection);
		// The old pointer refers to options that have been replaced, so it is fetched again before
		// use.
		inspected.options = inspected.collection.components().get<ASCDisplayOptions>();
		ASSERT_NE(inspected.options, nullptr);
		EXPECT_EQ(inspected.model().rowCount(), static_cast<int>(inspected.options->styleSheets().size())) << "the new sheets are listed";
		const std::size_t redraws = inspected.display->updates();
		// Changes the new options, not the old ones. The list and the display follow only if both
		// now listen to the replacement.
		inspected.options->getOrAppendStyleSheet("Added");
		EXPECT_EQ(inspected.model().rowCount(), static_cast<int>(inspected.options->styleSheets().size()));
		EXPECT_EQ(inspected.model().index(inspected.model().rowCount() - 1).data().toString(), "Added");
		EXPECT_GT(inspected.display->updates(), redraws) << "and a change of them redraws";
	}
}

TEST(StyleSheetInspector, AWriteBackRewrittenByOthersIsNotUndoneByTheNextOne)
{
	Inspected inspected;
	// Someone normalises the "Test" sheet whenever the options change.
	SignalReceiver normaliser;
	// This slot runs while a write-back is still under way, so the sheets change once more before
	// setData returns.
	inspected.options->signalParametersChanged.connect(&normaliser, [&] {
		inspected.options->getOrAppendStyleSheet("Test")->appendOrModify(Selector::parse("Graphs"), [](Properties& p) {
			p.setParam("visibility", true);
		});
	});
	inspected.select(5);
	// Row 1 is a default sheet. The inspector writes one sheet while the listener alters another,
	// and both changes have to remain.
	EXPECT_TRUE(inspected.model().setData(inspected.model().index(1), Qt::Unchecked, Qt::CheckStateRole));
	// Three rules from the fixture and the one for "Graphs".
	EXPECT_EQ(inspected.options->getOrAppendStyleSheet("Test")->styleRules().size(), 4u);
	EXPECT_EQ(inspected.widget().ruleEditors().size(), 4u);
	// The next write-back keeps the rule the normaliser added.
	EXPECT_TRUE(inspected.model().setData(inspected.model().index(1), Qt::Checked, Qt::CheckStateRole));
	EXPECT_EQ(inspected.options->getOrAppendStyleSheet("Test")->styleRules().size(), 4u);
	EXPECT_TRUE(inspected.options->styleSheets()[1].enabled.value());
}

TEST(StyleSheetInspector, EditsWithoutASheetOrRuleAreRefusedWithTheirMessage)
{
	Inspected inspected;
	inspected.select(5);
	// The last of three editors. Selecting the one-rule sheet drops it from the list, but its
	// deletion is still pending, so the pointer can be used as long as no deferred deletions are
	// delivered.
	PropertiesWidget* orphan = inspected.widget().ruleEditors().back();
	inspected.select(6);
	{
		// An editor on its way out no longer belongs to the list.
		Log::ScopedCapture capture;
		enterText(qobject_cast<QLineEdit*>(orphan->editor("selector")), "Graphs");
		// The position of the sending editor is looked up in the current list, and -1 means it is
		// not there. The edit is refused instead of landing in a rule of the sheet now shown.
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Invalid index for current entry: -1"});
	}
	{
		// The shown sheet removed elsewhere: the list shrinks below the current row.
		Log::ScopedCapture capture;
		// "Single" was row 6 and the last one, so that row no longer exists. Its editor is still
		// on screen and can still send an edit.
		inspected.options->removeStyleSheetsByName("Single");
		PropertiesWidget* editor = inspected.widget().ruleEditors().front();
		enterText(qobject_cast<QLineEdit*>(editor->editor("selector")), "Graphs");
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"No properties"});
	}
}

TEST(StyleSheetInspector, ACheckBoxSendsOneDataChangeOfItsCheckStateOnly)
{
	Inspected inspected;
	std::vector<std::pair<int, QVector<int>>> changes;
	QObject::connect(&inspected.model(), &QAbstractItemModel::dataChanged,
		[&](const QModelIndex& from, const QModelIndex& to, const QVector<int>& roles) {
			EXPECT_EQ(from, to);
			// The row and the roles are stored so that both the number of signals and their extent
			// can be checked.
			changes.emplace_back(from.row(), roles);
		});
	ASSERT_TRUE(inspected.model().setData(inspected.model().index(5), Qt::Unchecked, Qt::CheckStateRole));
	// One signal for one click, although the write-back also changes options that the model itself
	// listens to.
	ASSERT_EQ(changes.size(), 1u);
	EXPECT_EQ(changes[0].first, 5);
	EXPECT_EQ(changes[0].second, QVector<int>{Qt::CheckStateRole});
}

TEST(StyleSheetInspector, DeletingTheCollectionLeavesAnEmptyDisabledInspector)
{
	TestSupport::ensureApplication();
	auto collection = std::make_unique<GenericASC>();
	InspectStyleSheetsAlgorithm algorithm(*collection);
	InspectStyleSheetsController controller(&algorithm);
	controller.init();
	auto* list = controller.styleSheetsWidget()->listView();
	list->setCurrentIndex(list->model()->index(1, 0));
	// Kept on purpose past the end of its row, to act as the click that arrives too late.
	const QModelIndex row = list->model()->index(1, 0);
	collection.reset();
	EXPECT_EQ(algorithm.collection(), nullptr);
	// The list empties itself when the collection goes, so the view has no rows left to ask about.
	EXPECT_EQ(list->model()->rowCount(), 0);
	EXPECT_FALSE(controller.isEnabled());
	// A click on a check box that was there: nothing is reached and nothing is claimed.
	EXPECT_FALSE(list->model()->setData(row, Qt::Unchecked, Qt::CheckStateRole));
	Properties configuration;
	algorithm.configuration(&configuration);
	// Reading without a collection adds no blocks, and the write after it has to return without
	// reaching for one.
	EXPECT_EQ(configuration.numSubProperties(), 0u);
	algorithm.configure(&configuration);
}

TEST(StyleSheetInspector, OptionsTakenOutOrACollectionDeletedAsTheOptionsAreMadeAreLetGo)
{
	// The collection carries no options: reading or writing the sheets makes them.
	for (const bool deleteCollection : {false, true})
		for (const bool write : {false, true})
		{
			SCOPED_TRACE(std::string(deleteCollection ? "collection deleted" : "options taken out") + (write ? ", configure" : ", configuration"));
			auto collection = std::make_unique<GenericASC>();
			InspectStyleSheetsAlgorithm algorithm(*collection);
			Properties configuration;
			// Filled while the options are still there, so that the write cases have real sheets
			// to bring.
			algorithm.configuration(&configuration);
			ASSERT_TRUE(collection->components().remove<ASCDisplayOptions>());
			DataComponentList& components = collection->components();
			// Connected after the removal above, so the first change it hears is the making of the
			// new options. It then takes away those options, or the whole collection, while the
			// algorithm is still in the middle of its call.
			components.signalChanged.connect([&] {
				if (deleteCollection)
					collection.reset();
				else
					components.remove<ASCDisplayOptions>();
			});
			Properties read;
			if (write)
				algorithm.configure(&configuration);
			else
				algorithm.configuration(&read);
			EXPECT_EQ(collection == nullptr, deleteCollection);
			// After a deletion both sides are null, so the algorithm must have noticed the loss;
			// otherwise it still points to the collection.
			EXPECT_EQ(algorithm.collection(), collection.get());
			if (collection)
			{
				EXPECT_EQ(collection->components().get<ASCDisplayOptions>(), nullptr);
			}
			// In the read cases no sheets may be reported from options that are already gone. In
			// the write cases the block was not touched.
			EXPECT_EQ(read.numSubProperties(), 0u);
		}
}

/// The inspector opened in a host window that draws collections and closes it when its collection goes.
struct HostedInspector : ::testing::Test
{
	static std::unique_ptr<GUI::DisplayHandlers> handlers()
	{
		auto handlers = std::make_unique<GUI::DisplayHandlers>();
		handlers->add(std::make_unique<ASCDataDisplayHandler<GenericASC, ASCVisualiser>>());
		return handlers;
	}

	// The members are initialised in this order, and each one needs those before it: the window
	// takes in the collection, and the inspector is opened on that.
	MainWindowBase window{handlers()};
	Data* collection = window.addData(std::make_unique<GenericASC>());
	InspectStyleSheetsController* controller =
		TestSupport::openInHost<InspectStyleSheetsController>(window, "Anatomy;Inspect Style Sheets", DataList{collection});
};

TEST_F(HostedInspector, TheHostClosesTheInspectorWhenItsCollectionIsDeleted)
{
	// Opening goes through the host by its menu path, so a null here means the inspector was not
	// offered or did not open.
	ASSERT_NE(controller, nullptr);
	ASSERT_EQ(window.openAlgorithms().size(), 1u);
	// The window owns the data and closes the inspector with it, so neither pointer of the fixture
	// may be used after this line.
	ASSERT_TRUE(window.dataModel().remove(collection));
	EXPECT_TRUE(window.openAlgorithms().empty());
}

TEST_F(HostedInspector, AWriteBackWhoseListenerDeletesTheCollectionEndsWithTheInspectorTheHostClosed)
{
	// A listener to the sheets that deletes the collection while a check box is written back:
	// the host closes the inspector there, and the write-back must not touch it afterwards.
	ASSERT_NE(controller, nullptr);
	bool armed = true;
	static_cast<GenericASC*>(collection)->components().getOrCreate<ASCDisplayOptions>()->styleSheets().signalValueChanged.connect([&] {
		// The exchange lets the listener act once. Later signals would otherwise ask the window to
		// remove data that is gone already.
		if (std::exchange(armed, false))
			window.dataModel().remove(collection);
	});
	QAbstractItemModel* model = controller->styleSheetsWidget()->listView()->model();
	// Answers true because the change was written before the collection went. This differs from a
	// click that comes after the deletion, which gets false.
	EXPECT_TRUE(model->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
	EXPECT_FALSE(armed);
	EXPECT_TRUE(window.openAlgorithms().empty());
}

TEST_F(HostedInspector, ACheckBoxClickWhoseWriteBackDeletesTheCollectionLeavesTheListToTheEventLoop)
{
	// The host closes the inspector while the list is still handling the click on the box.
	ASSERT_NE(controller, nullptr);
	// The view has to be laid out at a real size, since the position of the click is worked out
	// from where the row is drawn.
	controller->resize(400, 600);
	controller->show();
	bool armed = true;
	static_cast<GenericASC*>(collection)->components().getOrCreate<ASCDisplayOptions>()->styleSheets().signalValueChanged.connect([&] {
		if (std::exchange(armed, false))
			window.dataModel().remove(collection);
	});
	QListView* list = controller->styleSheetsWidget()->listView();
	// Rebuilds what the view hands to its style for this row. The check indicator flag is needed
	// for the style to give the rectangle of the box, whose centre is then clicked.
	QStyleOptionViewItem option;
	option.initFrom(list->viewport());
	option.rect = list->visualRect(list->model()->index(1, 0));
	option.features |= QStyleOptionViewItem::HasCheckIndicator;
	const QPoint box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list).center();
	QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box);
	EXPECT_FALSE(armed);
	EXPECT_TRUE(window.openAlgorithms().empty());
	// The click has returned by now, so the widgets may really go. The list and the controller
	// must not be used after this.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
