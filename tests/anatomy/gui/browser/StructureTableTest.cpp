/*
 * Checks the table model that lists a collection's structures: the text, tooltips and headers it
 * gives for its cells, and reads and writes of the visibility column. The tests build a collection
 * from the fixtures, put the model on a raw pointer to it and read cells by row and column, so the
 * collection has to stay alive while the model reads from it. The last test reaches the model
 * through an open browser instead and deletes the collection in the middle of a write.
 */
#include "anatomy/gui/browser/ASCTableModel.h"
#include "anatomy/gui/browser/VisibilityDelegate.h"
#include "tests/anatomy/gui/browser/BrowserDriver.h"
#include "tests/support/ShownToolTip.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

namespace Kestrion
{
namespace
{
using namespace BrowserFixtures;
using internal::ASCTableModel;

// Other modules' delegates and tables read the flag under this role.
static_assert(internal::VisibilityRole == 356);

// An invalid variant also turns into an empty string here, so a cell that must hold no value at
// all is checked with isValid() on the variant instead.
QString text(const QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole)
{
	return model.data(model.index(row, column), role).toString();
}

TEST(StructureTable, ShowsNumbersNamesCountsAndHeaders)
{
	auto asc = collectionOf(4);
	// One named entry gives row 2 a deformation count of 1, which is read back below from column
	// 9.
	asc->anatomicalStructure(2).deformations()["Kestrion.D"].set(AnatomicalStructureDeformation());
	ASCTableModel model(asc.get());
	// Stays attached for the rest of the test, so the reset further down is checked too; in Fatal
	// mode a broken model rule aborts the run.
	QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	ASSERT_EQ(model.rowCount(), 4);
	ASSERT_EQ(model.columnCount(), 11);
	const QStringList headers{"#", "Name", "Meshes", "Point clouds", "Keypoints", "Splines", "Images", "Planes", "Graphs",
		"Deformations", "Visibility"};
	for (int section = 0; section < 11; ++section)
		EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString(), headers[section]);
	// A section past the last column gives a valid but empty string, while a vertical header gives
	// no value; the text alone could not tell the two apart.
	EXPECT_TRUE(model.headerData(11, Qt::Horizontal).toString().isEmpty());
	EXPECT_TRUE(model.headerData(11, Qt::Horizontal).isValid());
	EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());

	EXPECT_EQ(text(model, 0, 0), "1");
	EXPECT_EQ(text(model, 3, 1), QString::fromStdString(asc->anatomicalStructure(3).describe()));
	EXPECT_EQ(text(model, 3, 2), "");   // no meshes: empty, not "0"
	EXPECT_EQ(text(model, 3, 4), "3");  // three keypoints
	EXPECT_EQ(text(model, 1, 2), "1");
	EXPECT_EQ(text(model, 2, 9), "1");
	EXPECT_EQ(text(model, 2, 5, Qt::ToolTipRole), "Identifier: S2");
	EXPECT_FALSE(model.data(model.index(0, 3), Qt::EditRole).isValid());
	EXPECT_FALSE(model.data(model.index(0, 3), internal::VisibilityRole).isValid());
	EXPECT_FALSE(model.flags(model.index(0, 10)) & Qt::ItemIsEditable);

	auto unnamed = std::make_unique<GenericAnatomicalStructure>("");
	asc->addAnatomicalStructure(std::move(unnamed));
	// The structure was added behind the model's back, so the model is reset before row 4 is read.
	model.reset();
	EXPECT_EQ(text(model, 4, 0, Qt::ToolTipRole), "Identifier: ");
}

// Identifiers come from files: one that looks like markup is shown as it is, never as an image or a link.
TEST(StructureTable, IdentifiersThatLookLikeMarkupShowAsTheyAre)
{
	auto asc = collectionOf(0);
	const std::vector<std::string> identifiers = {"<img src=\"file:///etc/hostname\">", "<a href=\"https://example.com\">L1</a>", "&lt;b&gt;", "a & b"};
	for (const std::string& identifier : identifiers)
		asc->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>(identifier));
	ASCTableModel model(asc.get());
	// Compares what the tooltip shows rather than the raw role value, so the model may escape the
	// text as long as the reader sees the identifier unchanged.
	for (int row = 0; row < int(identifiers.size()); ++row)
		EXPECT_EQ(TestSupport::shownToolTip(text(model, row, 1, Qt::ToolTipRole)), "Identifier: " + QString::fromStdString(identifiers[std::size_t(row)]));
}

TEST(StructureTable, VisibilityReadsWithoutWritingAndToggles)
{
	auto asc = collectionOf(2);
	ASCTableModel model(asc.get());
	const QModelIndex eye = model.index(1, 10);
	EXPECT_FALSE(model.data(eye, internal::VisibilityRole).toBool());
	bool hidden = true;
	EXPECT_FALSE(asc->anatomicalStructure(1).attributes().param("hidden", hidden));  // reading wrote nothing

	// Both receivers write to one list, so it records the order across the two signals: each of
	// the two writes below must add "structures" and then "selection", four entries in all.
	std::vector<std::string> order;
	SignalReceiver receiver;
	asc->signalAnatomicalStructuresChanged.connect(&receiver, [&] { order.push_back("structures"); });
	asc->signalSelectionChanged.connect(&receiver, [&] { order.push_back("selection"); });
	EXPECT_TRUE(model.setData(eye, true));
	EXPECT_TRUE(model.data(eye, internal::VisibilityRole).toBool());
	EXPECT_TRUE(model.setData(eye, false));
	EXPECT_FALSE(model.data(eye, internal::VisibilityRole).toBool());
	EXPECT_EQ(order, (std::vector<std::string>{"structures", "selection", "structures", "selection"}));

	// Other columns and roles change nothing and say so.
	EXPECT_FALSE(model.setData(model.index(1, 1), QStringLiteral("x")));
	EXPECT_FALSE(model.setData(eye, true, Qt::DisplayRole));
	EXPECT_EQ(order.size(), 4u);
}

TEST(StructureTable, AnEyeWhoseAnnouncementDeletesTheCollectionEndsThere)
{
	// A receiver of the first announcement deletes the collection under an open browser, which
	// lets its table go: the eye then announces nothing more.
	auto asc = collectionOf(2);
	Browser browser(*asc);
	QAbstractItemModel& model = *browser.controller.structureTable()->model();
	SignalReceiver receiver;
	// The receiver runs inside setData, so the write has to come back through a model whose
	// collection has gone; it still reports success, and the table is then empty.
	asc->signalAnatomicalStructuresChanged.connect(&receiver, [&] { asc.reset(); });
	EXPECT_TRUE(model.setData(model.index(1, ASCTableModel::VisibilityColumn), true));
	EXPECT_EQ(asc, nullptr);
	EXPECT_EQ(model.rowCount(), 0);
}
}
}
