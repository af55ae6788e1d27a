/*
 * Checks the table model that shows one key-value store as rows of key, value and visibility, and
 * the inspector it opens on an entry. Apart from the check of the value texts, a test builds a
 * collection, binds a model to one of its stores, acts through the model or the store, and reads
 * back entries, signals or log records. Rows follow the sorted keys, so the row numbers used here
 * depend on how the keys compare. Entries put into a store directly are addressed by row only
 * after the model is bound or reset. The last tests destroy the collection, and then the model
 * too, from inside a store's announcement.
 */
#include "anatomy/gui/browser/KeyValueStoreTableModel.h"
#include "anatomy/gui/browser/StoreValueText.h"
#include "anatomy/gui/browser/VisibilityDelegate.h"
#include "host/graph/Graph.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "host/lib/mesh/PointCloud.h"
#include "tests/anatomy/gui/browser/BrowserFixtures.h"
#include "tests/support/GermanLocale.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ShownToolTip.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>

#include <map>
#include <optional>

namespace Kestrion
{
namespace
{
using namespace BrowserFixtures;
using internal::KeyValueStoreTableModel;
using internal::VisibilityRole;

// An invalid QVariant also converts to an empty string, so a caller that must tell "no data" from
// "empty text" checks isValid() on the model's data instead.
QString cell(const QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole)
{
	return model.data(model.index(row, column), role).toString();
}

// Numbers are cut to three significant digits and padded to the widest one, with three spaces
// between them and one at each end. For (1.5, -20.4, 3) the widest is "-20.4", so each number
// takes five characters; for 1234.5 it is "1.23e+03", so each takes eight.
TEST(StoreTableModel, ValueTextsAlignPointsAndPlanesWhateverTheLocale)
{
	const struct
	{
		Eigen::Vector3d point;
		std::string text;
	} points[] = {
		{{1.5, -20.4, 3}, "   1.5   -20.4       3 "},
		{{12.3456, 0.5, 100}, " 12.3    0.5    100 "},
		{{1234.5, 2, 3}, " 1.23e+03          2          3 "},
	};
	for (const bool german : {false, true})
	{
		// The locale object exists only in the second pass and ends with it, so the first pass
		// runs under the locale the process already had. A decimal comma in the second pass would
		// break the comparison with the same expected texts.
		std::optional<Kestrion::Test::GermanLocale> locale;
		if (german)
			locale.emplace();
		for (const auto& [point, text] : points)
			EXPECT_EQ(internal::storeValueText(point), text) << german;
		EXPECT_EQ(internal::storeValueText(Eigen::Vector4d(0, 0, 1, -50)), "   0     0     1   -50 ") << german;
	}
	EXPECT_EQ(internal::storeValueText(std::make_unique<Spline>(std::vector<Eigen::Vector3d>{Eigen::Vector3d::Zero()})),
		"Spline with 1 points");
	EXPECT_EQ(internal::storeValueText(std::make_unique<Spline>()), "Spline with 0 points");
	// A null spline gives an empty text, unlike a spline without points, which is still counted.
	// The pointer therefore has to be tested before the points are.
	EXPECT_EQ(internal::storeValueText(std::unique_ptr<Spline>()), "");
	EXPECT_EQ(internal::storeValueText(triangle()), "");
}

// The longer key is inserted first, yet "Kestrion.A" must be row 0, since the rows follow the key
// order. Column 0 displays the key without its "Kestrion." prefix and with arrows for the dots,
// while the tooltip and VisibilityRole keep the full key.
TEST(StoreTableModel, ShowsKeysValuesAndHeadersAndPassesTheModelTester)
{
	auto asc = collectionOf(0);
	auto& keypoints = asc->keypoints();
	keypoints["Kestrion.Spine.Vertebra.Body.Center"].set(Eigen::Vector3d(1.5, -20.4, 3));
	keypoints["Kestrion.A"].set(Eigen::Vector3d(12.3456, 0.5, 100));
	KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &keypoints, asc.get(), nullptr);
	// In Fatal mode the tester ends the process at the first broken model rule. It stays connected
	// to the model, so the later setStore(nullptr) is checked as well.
	QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

	ASSERT_EQ(model.rowCount(), 2);
	EXPECT_EQ(model.columnCount(), 3);
	EXPECT_EQ(cell(model, 0, 0), "A");  // key order
	EXPECT_EQ(cell(model, 1, 0), "Spine -> Vertebra -> Body -> Center");
	EXPECT_EQ(cell(model, 1, 0, Qt::ToolTipRole), "Kestrion.Spine.Vertebra.Body.Center");
	EXPECT_EQ(cell(model, 1, 0, VisibilityRole), "Kestrion.Spine.Vertebra.Body.Center");
	EXPECT_EQ(cell(model, 0, 1), " 12.3    0.5    100 ");
	EXPECT_EQ(cell(model, 0, 1, Qt::ToolTipRole), " 12.3    0.5    100 ");
	for (int column = 0; column < 3; ++column)
		EXPECT_FALSE(model.data(model.index(0, column), Qt::EditRole).isValid()) << column;
	// VisibilityRole has a meaning in columns 0 and 2 only: the key as text in the first, the
	// hidden flag in the last. The value column must answer with an invalid variant, and the
	// visibility column has no display text.
	EXPECT_FALSE(model.data(model.index(0, 1), VisibilityRole).isValid());
	EXPECT_FALSE(model.data(model.index(0, 2), Qt::DisplayRole).isValid());
	EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Key");
	EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Value");
	EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Visibility");
	EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
	EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
	EXPECT_FALSE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);

	// Without a store the rows go, but the three columns and their headers stay, so a view keeps
	// its layout while nothing is bound.
	model.setStore(nullptr);
	EXPECT_EQ(model.rowCount(), 0);
	EXPECT_EQ(model.columnCount(), 3);
	EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Visibility");
}

template <typename T>
void checkModel(KeyValueStore<T>& store, AnatomicalStructureCollection* asc)
{
	// The store must hold exactly one entry, as the row count below expects. The tester is
	// declared after the model and so is destroyed before it.
	KeyValueStoreTableModel<T> model(nullptr, &store, asc, nullptr);
	QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	EXPECT_EQ(model.rowCount(), 1);
	// The values are thrown away on purpose: it is enough that each role can be read in each
	// column for this value type, including types that have no text.
	for (int column = 0; column < 3; ++column)
		for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), VisibilityRole})
			(void)model.data(model.index(0, column), role);
	// Unbinding and binding again takes the model from one row to none and back while the tester
	// is listening, so both changes are checked for consistent announcements.
	model.setStore(nullptr);
	model.setStore(&store);
}

// Five of the seven stores are filled here. The mesh and the keypoint come with the second
// structure of the fixture's collection, and checkModel would fail if either store held more or
// less than one entry.
TEST(StoreTableModel, EverySevenKindPassesTheModelTester)
{
	auto asc = collectionOf(2);
	AnatomicalStructure& s = asc->anatomicalStructure(1);
	s.splines()["Kestrion.Curve"].set(std::make_unique<Spline>(std::vector<Eigen::Vector3d>{Eigen::Vector3d::Zero()}));
	s.images()["Kestrion.Image"].set(imageAt(Eigen::Vector3d::Zero()));
	s.planes()["Kestrion.Plane"].set(Eigen::Vector4d(0, 0, 1, -50));
	s.pointclouds()["Kestrion.Cloud"].set(std::make_unique<PointCloud>());
	s.graphs()["Kestrion.Graph"].set(std::make_unique<Graph>());
	// The generic lambda lets the compiler deduce the value type from each store, so every call
	// instantiates its own model.
	const auto check = [&](auto& store) { checkModel(store, asc.get()); };
	check(s.meshes());
	check(s.pointclouds());
	check(s.keypoints());
	check(s.splines());
	check(s.images());
	check(s.planes());
	check(s.graphs());
	KeyValueStoreTableModel<std::unique_ptr<Spline>> splines(nullptr, &s.splines(), asc.get(), nullptr);
	EXPECT_EQ(cell(splines, 0, 1), "Spline with 1 points");
	KeyValueStoreTableModel<std::unique_ptr<Mesh>> meshes(nullptr, &s.meshes(), asc.get(), nullptr);
	// A mesh has a value but no text for it: the variant is valid and the string is empty.
	// Checking the string alone could not tell this from an absent value.
	EXPECT_TRUE(meshes.data(meshes.index(0, 1)).isValid());
	EXPECT_EQ(cell(meshes, 0, 1), "");
	EXPECT_EQ(cell(meshes, 0, 1, Qt::ToolTipRole), "");
}

// A view asks for data on each repaint, so reading the visibility must not create the "hidden"
// attribute, emit a store signal or write to the log.
TEST(StoreTableModel, ReadingVisibilityWritesNothingAndAnnouncesNothing)
{
	auto asc = collectionOf(0);
	auto& keypoints = asc->keypoints();
	keypoints["Kestrion.Shown"].set(Eigen::Vector3d(1, 2, 3));
	keypoints["Kestrion.Hidden"].set(Eigen::Vector3d(1, 2, 3));
	keypoints["Kestrion.Hidden"].modifyAttributes([](Properties& p) { p.setParam("hidden", true); });
	// Subscripting creates the entry without giving it a value. Sorted, the rows are Hidden,
	// Invalid and Shown, which is the order checked in the loop.
	keypoints["Kestrion.Invalid"];  // no value
	// The recorder is connected after the entries are made, so anything it holds later comes from
	// the model.
	StoreSignals<Eigen::Vector3d> announced(keypoints);
	Log::ScopedCapture log;
	KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &keypoints, asc.get(), nullptr);
	for (int repaint = 0; repaint < 3; ++repaint)
	{
		EXPECT_TRUE(model.data(model.index(0, 2), VisibilityRole).toBool());   // Hidden
		EXPECT_FALSE(model.data(model.index(1, 2), VisibilityRole).toBool());  // Invalid
		EXPECT_FALSE(model.data(model.index(2, 2), VisibilityRole).toBool());  // Shown
	}
	EXPECT_TRUE(announced.events.empty());
	EXPECT_TRUE(log.texts().empty());
	bool hidden = true;
	// param() returns false when the attribute is not stored. Had the reads above written a
	// default of false into the entry, it would return true here.
	EXPECT_FALSE(keypoints.at("Kestrion.Shown").storedAttributes().param("hidden", hidden));
}

// The typed text is trimmed before it is judged. "  Kestrion.Liver  " renames, "  Kestrion.Old "
// turns out to be the key the row already has and is ignored silently, and blanks alone count as
// an empty key and are logged as an error.
TEST(StoreTableModel, RenameTable)
{
	const struct
	{
		std::string typed;
		bool renamed;
		std::string logged;  // "category|text"
	} cases[] = {
		{"  Kestrion.Liver  ", true, ""},
		{"Kestrion.Old", false, ""},
		{"  Kestrion.Old ", false, ""},
		{"Kestrion.Other", false, "KeyValueStoreTableModel|Key 'Kestrion.Other' exists already."},
		{"   ", false, "KeyValueStoreTableModel|Key must be non-empty."},
	};
	for (const auto& c : cases)
	{
		// Each case gets a fresh collection, since a successful rename would change the keys that
		// the next case starts from. "Kestrion.Old" sorts before "Kestrion.Other", so row 0 is the
		// entry to rename.
		auto asc = collectionOf(0);
		auto& keypoints = asc->keypoints();
		keypoints["Kestrion.Old"].set(Eigen::Vector3d(1, 2, 3));
		keypoints["Kestrion.Old"].modifyAttributes([](Properties& p) { p.setParam("label", std::string("old")); });
		keypoints["Kestrion.Other"].set(Eigen::Vector3d(4, 5, 6));
		KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &keypoints, asc.get(), nullptr);
		// Connected only after the two entries are in place, so their own announcements are not
		// part of the expected list.
		StoreSignals<Eigen::Vector3d> announced(keypoints);
		int resets = 0;
		QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
		Log::ScopedCapture log;
		EXPECT_EQ(model.setData(model.index(0, 0), QString::fromStdString(c.typed), Qt::EditRole), c.renamed) << c.typed;
		const auto records = log.records();
		if (c.logged.empty())
			EXPECT_TRUE(records.empty()) << c.typed;
		else
		{
			// The size check has to be fatal, because records[0] is read right after it.
			ASSERT_EQ(records.size(), 1u) << c.typed;
			EXPECT_EQ(records[0].level, Log::Error);
			EXPECT_EQ(records[0].category + "|" + records[0].text, c.logged);
		}
		if (!c.renamed)
		{
			EXPECT_TRUE(announced.events.empty()) << c.typed;
			EXPECT_TRUE(keypoints.contains("Kestrion.Old"));
			// For the typed text "Kestrion.Other" this shows that the entry already holding the
			// key was not overwritten by the refused rename.
			EXPECT_EQ(keypoints.at("Kestrion.Other").value(), Eigen::Vector3d(4, 5, 6));
			continue;
		}
		// The order matters to receivers: the old key is announced as gone before the new one
		// appears, and the change of the new entry comes last.
		EXPECT_EQ(announced.events, (std::vector<std::string>{"removed:Kestrion.Old", "added:Kestrion.Liver", "changed:Kestrion.Liver"}));
		// The store sends three signals for one rename, but the model must reset once only.
		EXPECT_EQ(resets, 1);
		ASSERT_TRUE(keypoints.contains("Kestrion.Liver"));
		EXPECT_FALSE(keypoints.contains("Kestrion.Old"));
		// The value and the stored attributes both move to the new key. A rename that only set the
		// value again would lose "label".
		EXPECT_EQ(keypoints.at("Kestrion.Liver").value(), Eigen::Vector3d(1, 2, 3));
		std::string label;
		EXPECT_TRUE(keypoints.at("Kestrion.Liver").storedAttributes().param("label", label));
		EXPECT_EQ(label, "old");
		// "Kestrion.Liver" sorts before "Kestrion.Other", so the renamed entry is row 0 again.
		EXPECT_EQ(cell(model, 0, 0, Qt::ToolTipRole), "Kestrion.Liver");  // sorted place
	}
}

// Covers two entries for which removing and setting again would not do: one that has no value to
// set, and one whose local copy deliberately differs from what its structure's placement would
// give.
TEST(StoreTableModel, RenameRefusesAnEntryWithoutValueAndKeepsAnUnsynchronisedLocalCopy)
{
	auto asc = collectionOf(1);
	AnatomicalStructure& s = asc->anatomicalStructure(0);
	auto& keypoints = s.keypoints();
	keypoints["Kestrion.Empty"];
	KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &keypoints, asc.get(), nullptr);
	{
		Log::ScopedCapture log;
		// The new key is free and not empty, so the refusal can only come from the entry having no
		// value. The error is logged and the old key remains.
		EXPECT_FALSE(model.setData(model.index(0, 0), QStringLiteral("Kestrion.New")));
		ASSERT_EQ(log.records().size(), 1u);
		EXPECT_EQ(log.records()[0].category, "KeyValueStoreTableModel");
		EXPECT_TRUE(keypoints.contains("Kestrion.Empty"));
	}

	// A mesh keeps its very object and the local copy it had apart from the structure.
	auto& meshes = s.meshes();
	// The address is kept to prove later that the rename moved the same mesh object and did not
	// store a copy.
	Mesh* mesh = meshes.set("Kestrion.A", triangle())->value().get();
	// With synchronization off, the structure can move while the entry keeps its local value. The
	// structure is moved by 10 along x afterwards, and that is the state the rename has to
	// preserve.
	meshes["Kestrion.A"].modifyAttributes([](Properties& p) { p.setParam("synchronization", false); });
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(0, 3) = 10;
	s.setMatrixToWorld(moved, false);
	// Taken after the move and before the rename, so the comparison below concerns the rename
	// alone.
	const auto localBefore = meshes.at("Kestrion.A").localValue();
	KeyValueStoreTableModel<std::unique_ptr<Mesh>> meshModel(nullptr, &meshes, asc.get(), nullptr);
	ASSERT_TRUE(meshModel.setData(meshModel.index(0, 0), QStringLiteral("Kestrion.B")));
	EXPECT_EQ(meshes.at("Kestrion.B").value().get(), mesh);
	EXPECT_TRUE(meshes.at("Kestrion.B").localValue().isApprox(localBefore));
	// The entry still follows its object.
	Eigen::Matrix4d objectMatrix = Eigen::Matrix4d::Identity();
	objectMatrix(1, 3) = 5;
	mesh->setMatrixToWorld(objectMatrix);
	// Synchronization is switched on again only now. The next change of the mesh's matrix must
	// then reach the local value under the new key, which shows that the entry is still connected
	// to its object after the rename.
	meshes["Kestrion.B"].modifyAttributes([](Properties& p) { p.setParam("synchronization", true); });
	// Doubling the matrix has no geometric purpose; it only gives one that differs from the matrix
	// set before, so that there is a change to follow.
	mesh->setMatrixToWorld(objectMatrix * 2.0);
	EXPECT_FALSE(meshes.at("Kestrion.B").localValue().isApprox(localBefore));
}

// The visibility column accepts anything that converts to a bool, under any role, and stores it as
// the "hidden" attribute. The row's key must reach the store byte for byte, which the odd keys
// further down check.
TEST(StoreTableModel, VisibilityEdits)
{
	auto asc = collectionOf(0);
	auto& planes = asc->planes();
	planes["Kestrion.Plane"].set(Eigen::Vector4d(0, 0, 1, 0));
	KeyValueStoreTableModel<Eigen::Vector4d> model(nullptr, &planes, asc.get(), nullptr);
	int collectionChanges = 0;
	SignalReceiver receiver;
	asc->signalAnatomicalStructuresChanged.connect(&receiver, [&] { ++collectionChanges; });
	// Reads the stored attribute and not the model, so that an edit is checked where it ends up.
	// The flag stays false when nothing is stored.
	const auto hidden = [&] {
		bool flag = false;
		planes.at("Kestrion.Plane").storedAttributes().param("hidden", flag);
		return flag;
	};
	const QModelIndex eye = model.index(0, 2);
	EXPECT_TRUE(model.setData(eye, true, Qt::DisplayRole));  // any role
	EXPECT_TRUE(hidden());
	EXPECT_TRUE(model.setData(eye, 0));
	EXPECT_FALSE(hidden());
	EXPECT_TRUE(model.setData(eye, QStringLiteral("true")));
	EXPECT_TRUE(hidden());
	// Three accepted edits give three announcements by the collection. The two refused ones that
	// follow, on the value column and with an invalid variant, must add none, as the later total
	// shows.
	EXPECT_EQ(collectionChanges, 3);
	EXPECT_FALSE(model.setData(model.index(0, 1), QStringLiteral("x")));
	EXPECT_FALSE(model.setData(eye, QVariant()));

	// The eye of a row whose key ends in a space (an annotation's name taken as it is) hides that
	// entry, not the one whose key is the same text without it.
	planes["Kestrion.Plane "].set(Eigen::Vector4d(1, 0, 0, 0));
	// The entry was put straight into the store, so the model has to reset before the new row can
	// be addressed. The shorter key sorts first, which puts the one with the space in row 1.
	model.reset();
	ASSERT_EQ(cell(model, 1, 0, Qt::ToolTipRole), "Kestrion.Plane ");
	EXPECT_TRUE(model.setData(model.index(1, 2), true));
	bool spaced = false;
	planes.at("Kestrion.Plane ").storedAttributes().param("hidden", spaced);
	EXPECT_TRUE(spaced);
	EXPECT_TRUE(hidden()) << "the entry without the space is left as it was";
	EXPECT_TRUE(model.setData(model.index(1, 2), false));
	EXPECT_TRUE(hidden()) << "the entry without the space is left as it was";
	planes.take("Kestrion.Plane ");
	// So does that of a key whose bytes are no UTF-8 (a Latin-1 name from an old file).
	const std::string latin1 = "Kestrion.Plane\xe9";
	planes[latin1].set(Eigen::Vector4d(1, 0, 0, 0));
	model.reset();
	EXPECT_TRUE(model.setData(model.index(1, 2), true));
	spaced = false;
	planes.at(latin1).storedAttributes().param("hidden", spaced);
	EXPECT_TRUE(spaced);
	planes.take(latin1);
	// Three edits of the plain key, two of the key with the space and one of the Latin-1 key make
	// six. Setting, taking and resetting in between added nothing to the count.
	EXPECT_EQ(collectionChanges, 6);

	// A row whose key is the empty text cannot be told apart from no row.
	planes[""].set(Eigen::Vector4d(0, 1, 0, 0));
	// The empty key sorts before all others, so its row is 0 after this reset.
	model.reset();
	{
		Log::ScopedCapture log;
		EXPECT_FALSE(model.setData(model.index(0, 2), true));
		ASSERT_EQ(log.records().size(), 1u);
		EXPECT_EQ(log.records()[0].category, "KeyValueStoreTableModel");
		EXPECT_EQ(log.records()[0].text, "Key must be non-empty.");
	}
	planes.take("");
	planes.take("Kestrion.Plane");
	StoreSignals<Eigen::Vector4d> announced(planes);

	// Without a collection only the store's own signal follows.
	planes["Kestrion.Q"].set(Eigen::Vector4d(1, 0, 0, 0));
	// The third argument is the collection; with nullptr the model still edits the store but has
	// nothing further to announce through.
	KeyValueStoreTableModel<Eigen::Vector4d> bare(nullptr, &planes, nullptr, nullptr);
	// Setting "Kestrion.Q" was recorded too, so the list is emptied to leave the eye's edit alone
	// in it.
	announced.events.clear();
	EXPECT_TRUE(bare.setData(bare.index(0, 2), true));
	EXPECT_EQ(announced.events, std::vector<std::string>{"changed:Kestrion.Q"});
	EXPECT_EQ(collectionChanges, 6);
}

/// The text a label shows: Qt renders it as rich text when it looks like markup, unless told it is plain.
QString shownLabelText(const QLabel& label)
{
	// Follows the rule by which QLabel chooses its format: plain text is shown as it is, and so is
	// automatic text that does not look like markup. Text in other cases goes through a document.
	if (label.textFormat() == Qt::PlainText || (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(label.text())))
		return label.text();
	// For "<b>bold</b>" shown as rich text the result would be "bold", so looking up the full
	// markup would fail and reveal that the label had interpreted it.
	QTextDocument document;
	document.setHtml(label.text());
	return document.toPlainText();
}

// Attribute names and tooltips may contain markup, and the inspector has to show it literally. The
// names are looked up by the text a user would see, not by what was passed to the label.
TEST(StoreTableModel, TheInspectorShowsAttributeNamesAndNotesFromFilesAsTheyAre)
{
	auto asc = collectionOf(0);
	auto& keypoints = asc->keypoints();
	const std::string image = "<img src=\"x.png\">";
	const std::string bold = "<b>bold</b>";
	keypoints["Kestrion.A"].set(Eigen::Vector3d(1, 2, 3));
	keypoints["Kestrion.A"].modifyAttributes([&](Properties& p) {
		p.setParam(image, 1.0);
		p.setParam(bold, false);
		// Only the second attribute gets a note. It must appear both on the name's label and on
		// the editor beside it.
		p.setParamAttributes(bold, std::map<std::string, std::string>{{"tooltip", "<a href=\"http://x\">here</a>"}});
	});
	KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &keypoints, asc.get(), nullptr);
	ASSERT_TRUE(model.inspect("Kestrion.A", QPoint(10, 10)));
	std::map<std::string, const QLabel*> labels;
	for (const QLabel* label : model.inspectorWidget()->findChildren<QLabel*>())
		labels[shownLabelText(*label).toStdString()] = label;
	EXPECT_EQ(labels.count(image), 1u);
	ASSERT_EQ(labels.count(bold), 1u);
	EXPECT_EQ(TestSupport::shownToolTip(labels[bold]->toolTip()).toStdString(), "<a href=\"http://x\">here</a>");
	ASSERT_NE(model.inspectorWidget()->editor(bold), nullptr);
	EXPECT_EQ(TestSupport::shownToolTip(model.inspectorWidget()->editor(bold)->toolTip()).toStdString(), "<a href=\"http://x\">here</a>");
}

// The inspector stays bound to one key in one store. Both stores hold "Kestrion.P0" with the same
// attribute, so an edit sent to whichever store is current would find a matching entry.
TEST(StoreTableModel, InspectorEditsOnlyTheEntryOfTheStoreItWasOpenedOn)
{
	auto asc = collectionOf(3);
	auto& first = asc->anatomicalStructure(1).keypoints();
	auto& second = asc->anatomicalStructure(2).keypoints();
	first["Kestrion.P0"].modifyAttributes([](Properties& p) { p.setParam("flag", false); });
	second["Kestrion.P0"].modifyAttributes([](Properties& p) { p.setParam("flag", false); });
	KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &first, asc.get(), nullptr);
	ASSERT_TRUE(model.inspect("Kestrion.P0", QPoint(10, 10)));
	EXPECT_TRUE(model.inspector()->isVisible());
	EXPECT_EQ(model.inspector()->title(), "Inspect Properties of \"Kestrion.P0\"");
	// The cast gives null if the editor of a bool attribute is not a check box, and the assertion
	// stops the test before the pointer is used.
	auto* box = qobject_cast<QCheckBox*>(model.inspectorWidget()->editor("flag"));
	ASSERT_NE(box, nullptr);
	box->click();
	bool flag = false;
	first.at("Kestrion.P0").storedAttributes().param("flag", flag);
	EXPECT_TRUE(flag);

	// Rebinding hides it; an edit then reaches neither store.
	model.setStore(&second);
	// Hiding does not destroy the editors: the check box is clicked again below, as a late edit
	// would be.
	EXPECT_FALSE(model.inspector()->isVisible());
	box->click();
	// The variable still holds true from the first part, so false here is a value read from the
	// second store.
	second.at("Kestrion.P0").storedAttributes().param("flag", flag);
	EXPECT_FALSE(flag);

	// An edit after the entry was removed creates nothing.
	model.setStore(&first);
	ASSERT_TRUE(model.inspect("Kestrion.P0", QPoint()));
	// Taken without a model reset, so the edit itself has to notice that its entry is gone.
	// Creating it anew by subscripting would bring the key back.
	first.take("Kestrion.P0");
	box->click();
	EXPECT_FALSE(first.contains("Kestrion.P0"));
	EXPECT_FALSE(model.inspect("Kestrion.P0", QPoint()));
}

TEST(StoreTableModel, AnInspectorWhoseEntryLeftTheStoreEditsNoEntryLaterGivenItsKey)
{
	// The inspected entry is removed (its menu's "Remove") or renamed elsewhere, then another
	// entry takes its key: the inspector, still showing the attributes of the one that left,
	// must not write them over the newcomer's.
	for (const bool removed : {true, false})
	{
		auto asc = collectionOf(1);
		auto& store = asc->keypoints();
		// The two entries differ in value and in "hidden". These differences show at the end
		// whether the entry under "Kestrion.P0" is still the former P1 or was overwritten with
		// what the inspector held.
		store["Kestrion.P0"].set(Eigen::Vector3d(1, 2, 3));
		store["Kestrion.P0"].modifyAttributes([](Properties& p) {
			p.setParam("flag", false);
			p.setParam("hidden", false);
		});
		store["Kestrion.P1"].set(Eigen::Vector3d(4, 5, 6));
		store["Kestrion.P1"].modifyAttributes([](Properties& p) {
			p.setParam("flag", false);
			p.setParam("hidden", true);
		});
		KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &store, asc.get(), nullptr);
		ASSERT_TRUE(model.inspect("Kestrion.P0", QPoint()));
		if (removed)
			store.take("Kestrion.P0");
		else
			ASSERT_TRUE(store.rename("Kestrion.P0", "Kestrion.P2"));
		// The model learns of the direct change here and closes the inspector. In both passes P1
		// is now row 0: it is either alone or sorts before "Kestrion.P2".
		model.reset();
		EXPECT_FALSE(model.inspector()->isVisible()) << removed;
		// P1 takes the key through the table's own rename.
		ASSERT_TRUE(model.setData(model.index(0, 0), QStringLiteral("Kestrion.P0"))) << removed;
		auto* box = qobject_cast<QCheckBox*>(model.inspectorWidget()->editor("flag"));
		ASSERT_NE(box, nullptr);
		box->click();
		// Both start as the opposite of what is expected, so a lookup that finds nothing would
		// fail the checks.
		bool hidden = false, flag = true;
		store.at("Kestrion.P0").storedAttributes().param("hidden", hidden);
		store.at("Kestrion.P0").storedAttributes().param("flag", flag);
		EXPECT_TRUE(hidden) << removed;
		EXPECT_FALSE(flag) << removed;
		EXPECT_EQ(store.at("Kestrion.P0").value(), Eigen::Vector3d(4, 5, 6)) << removed;
	}
}

// The inspector was filled while "hidden" was false. If an edit wrote back all the attributes it
// had read, it would undo the eye's change, so it may write only the attribute that was edited.
TEST(StoreTableModel, AnInspectorEditKeepsWhatChangedInTheEntrySinceItOpened)
{
	auto asc = collectionOf(2);
	auto& store = asc->anatomicalStructure(1).keypoints();
	store["Kestrion.P0"].modifyAttributes([](Properties& p) {
		p.setParam("flag", false);
		p.setParam("hidden", false);
	});
	KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &store, asc.get(), nullptr);
	ASSERT_TRUE(model.inspect("Kestrion.P0", QPoint()));
	// The eye of the same row hides the entry while the inspector is open.
	ASSERT_TRUE(model.setData(model.index(0, 2), true));
	// Then the inspector edits another attribute: the entry stays hidden.
	auto* box = qobject_cast<QCheckBox*>(model.inspectorWidget()->editor("flag"));
	ASSERT_NE(box, nullptr);
	box->click();
	bool hidden = false, flag = false;
	store.at("Kestrion.P0").storedAttributes().param("hidden", hidden);
	store.at("Kestrion.P0").storedAttributes().param("flag", flag);
	EXPECT_TRUE(hidden);
	EXPECT_TRUE(flag);
}

TEST(StoreTableModel, AnEditWhoseAnnouncementDeletesTheCollectionEndsThere)
{
	// A receiver of the entry's change deletes the collection: neither the eye nor the inspector
	// then announces the change through the freed collection.
	for (const bool inspector : {false, true})
	{
		auto asc = collectionOf(1);
		asc->keypoints()["Kestrion.P0"].set(Eigen::Vector3d(1, 2, 3));
		asc->keypoints()["Kestrion.P0"].modifyAttributes([](Properties& p) { p.setParam("flag", false); });
		// The model is handed plain pointers to a store and a collection that asc owns, so it has
		// to notice their end by itself.
		KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &asc->keypoints(), asc.get(), nullptr);
		ASSERT_TRUE(model.inspect("Kestrion.P0", QPoint()));
		auto* box = qobject_cast<QCheckBox*>(model.inspectorWidget()->editor("flag"));
		ASSERT_NE(box, nullptr);
		SignalReceiver receiver;
		// The announcement destroys the very store that is sending it. Whatever the model does
		// after the write must first check that the store and the collection still exist.
		asc->keypoints().signalEntryChanged.connect(&receiver, [&](const std::string&, const Eigen::Vector3d&, auto&) { asc.reset(); });
		if (inspector)
			box->click();
		else
			EXPECT_TRUE(model.setData(model.index(0, 2), true));
		// A null pointer proves that the receiver ran. The model must also have let go of its
		// store and show no rows.
		EXPECT_EQ(asc, nullptr) << inspector;
		EXPECT_EQ(model.store(), nullptr) << inspector;
		EXPECT_EQ(model.rowCount(), 0) << inspector;
	}
}

TEST(StoreTableModel, ARenameWhoseAnnouncementClosesTheTableEndsThere)
{
	// A receiver of the renamed entry deletes the collection, and the host closes the browser
	// with this table: the rename ends without touching the freed table.
	auto asc = collectionOf(1);
	asc->keypoints()["Kestrion.Old"].set(Eigen::Vector3d(1, 2, 3));
	// QPointer becomes null when its object is destroyed, which the last check relies on. The
	// model lives on the heap because the receiver deletes it.
	QPointer<KeyValueStoreTableModel<Eigen::Vector3d>> model = new KeyValueStoreTableModel<Eigen::Vector3d>(nullptr, &asc->keypoints(), asc.get(), nullptr);
	SignalReceiver receiver;
	asc->keypoints().signalEntryAdded.connect(&receiver, [&](const std::string&, auto&) {
		asc.reset();
		// This happens while setData is still on the stack, so after the store's announcement the
		// rename may not touch a member before it has checked that the model is alive.
		delete model.data();
	});
	model->setData(model->index(0, 0), QStringLiteral("Kestrion.New"));
	EXPECT_EQ(asc, nullptr);
	EXPECT_TRUE(model.isNull());
}
}
}
