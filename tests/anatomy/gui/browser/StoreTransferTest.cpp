/*
 * Drives the context menu of the store tables as a user would and checks what moves between a
 * structure's stores and the host's data and annotation models. Host provides a placed structure
 * and the two models, Table shows one store in a view, and chooseEntry picks a menu entry by its
 * text. A test opens the menu on a row or below the rows, triggers an entry, and compares the
 * store, the models and the signals. The later tests let objects disappear while the menu is open
 * or while an annotation is being added, and the last one leaves too little memory for a copy.
 */
#include "anatomy/gui/browser/KeyValueStoreTableModel.h"
#include "anatomy/gui/browser/StoreContextMenu.h"
#include "host/graph/Graph.h"
#include "host/lib/annotations/AnnotationModel.h"
#include "host/lib/annotations/InteractiveObject.h"
#include "host/lib/annotations/Manipulator.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPoint.h"
#include "host/lib/display/GlPointCloud.h"
#include "host/lib/display/GlSpline.h"
#include "host/lib/mesh/PointCloud.h"
#include "tests/anatomy/gui/browser/BrowserDriver.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <QMenu>
#include <QSignalSpy>
#include <QTableView>

#include <cmath>
#include <limits>

#include <unistd.h>

namespace Kestrion
{
namespace
{
using namespace BrowserFixtures;
using internal::KeyValueStoreTableModel;

/// A rotated and moved structure, so that world and structure-local values differ.
Eigen::Matrix4d placement()
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	// The comma initializer fills row by row. The result is a quarter turn about z that takes the
	// x axis to the y axis; the translation is added separately below.
	m.block<3, 3>(0, 0) << 0, -1, 0, 1, 0, 0, 0, 0, 1;
	m.block<3, 1>(0, 3) = Eigen::Vector3d(10, 20, 30);
	return m;
}

// Undoes the translation first and then the rotation. World (1, 1, 6) minus (10, 20, 30) is (-9,
// -19, -24), and turning that back gives the local point (-19, 9, -24).
Eigen::Vector3d toLocal(const Eigen::Vector3d& world)
{
	return (placement().inverse() * Eigen::Vector4d(world.x(), world.y(), world.z(), 1)).head<3>();
}

/// One collection with one placed structure, and the host's two models.
struct Host
{
	// The structure is a reference into the collection, so asc has to be declared and built first.
	// After asc is reset the reference dangles and may not be used.
	Host()
		: asc(collectionOf(1))
		, structure(asc->anatomicalStructure(0))
	{
		// The placement is set before a test stores anything, so every value a test sets through
		// this host is stored into a structure that has already been moved.
		structure.setMatrixToWorld(placement(), false);
	}
	std::unique_ptr<GenericASC> asc;
	AnatomicalStructure& structure;
	// Members are destroyed in reverse order, so the annotations go first, then the data items,
	// and the collection last. Tests that need another order reset the pointers themselves.
	std::unique_ptr<DataModel> data = std::make_unique<DataModel>();
	std::unique_ptr<AnnotationModel> annotations = std::make_unique<AnnotationModel>();

	// Wraps the GL object in an annotation and adds it under the collection, or under another data
	// item when one is given. The object itself is returned so that a test can still change its
	// matrix or compare its address.
	template <typename G>
	G* annotate(G* object, const std::string& name, Data* on = nullptr)
	{
		auto* annotation = new Interactive<G, Manipulator>(object, nullptr, true);
		annotation->setName(name);
		annotations->add(annotation, on ? on : asc.get());
		return object;
	}
	GlPoint* pointAnnotation(const std::string& name, std::vector<Eigen::Vector3d> points, Data* on = nullptr)
	{
		auto* point = new GlPoint;
		point->setPoints(points);
		return annotate(point, name, on);
	}
	// The names come in the order of the model, which is also the order in which the candidate
	// submenus must list them.
	std::vector<std::string> annotationNames() const
	{
		std::vector<std::string> names;
		for (InteractiveObject* object : annotations->annotations())
			names.push_back(object->name());
		return names;
	}
};

/// A store's table in a shown view, as the browser has it.
template <typename T>
struct Table
{
	Table(KeyValueStore<T>& store, Host& host)
		: host(host)
		, model(nullptr, &store, host.asc.get(), nullptr)
	{
		// The view gets a size and is shown because open() takes the position of the click from
		// its layout.
		view.setModel(&model);
		view.resize(500, 300);
		view.show();
	}

	/// The menu of a right-click on `row` (below the rows for -1).
	QMenu* open(int row, bool withModels = true)
	{
		// For a row this is the centre of its key cell. For -1 it is a point three pixels above
		// the lower edge, which lies below the rows only while the table is short enough to leave
		// space there.
		const QPoint at = row < 0 ? QPoint(5, view.viewport()->height() - 3) : view.visualRect(model.index(row, 0)).center();
		return internal::showKeyValueStoreContextMenu(&model, at, &view, withModels ? host.data.get() : nullptr,
			withModels ? host.annotations.get() : nullptr);
	}
	// Compares the full keys and not the displayed texts. An unknown key gives -1, which open()
	// takes as a click below the rows, so a mistyped key opens the smaller menu and does not fail
	// here.
	int rowOf(const std::string& key) const
	{
		for (int row = 0; row < model.rowCount(); ++row)
			if (*model.keyAt(row) == key)
				return row;
		return -1;
	}
	// The search is recursive, so it also finds submenus. It is empty only when closed menus have
	// really been destroyed and not just hidden.
	bool noMenuLeft() const { return view.findChildren<QMenu*>().isEmpty(); }

	Host& host;
	KeyValueStoreTableModel<T> model;
	// Declared after the model and therefore destroyed before it, so the view does not outlive
	// what it shows.
	QTableView view;
};

// Hiding only schedules the deletion, and no event loop runs here to carry it out, so the deferred
// deletes are delivered by hand. The menu pointer is invalid afterwards.
void close(QMenu* menu)
{
	menu->hide();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// Chooses "entry" or "submenu/entry" as the user would (the menu closes first), then lets the
/// closed menu go.
void chooseEntry(QMenu* menu, const QString& path)
{
	// Empty parts are kept, so a path that ends in a slash names a candidate with an empty name. A
	// name that itself contains a slash cannot be chosen this way.
	const QStringList parts = path.split('/');
	QMenu* holder = parts.size() > 1 ? submenu(*menu, parts.front()) : menu;
	ASSERT_NE(holder, nullptr) << path.toStdString();
	QAction* chosen = nullptr;
	// There is no early exit, so the last of several entries with the same text is taken. The mesh
	// test depends on this, where three annotations share one name.
	for (QAction* action : holder->actions())
		if (action->text() == parts.back())
			chosen = action;
	ASSERT_NE(chosen, nullptr) << path.toStdString();
	// The menu is hidden before the action is triggered, so the action has to survive the hiding.
	// This works because the deletion waits for the deferred deletes sent at the end.
	menu->hide();
	chosen->trigger();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Opens the menu only to read its entries and closes it again. Each call thereby also checks that
// a menu closed without a choice leaves nothing behind in the view.
template <typename T>
QStringList menuOf(Table<T>& table, int row, bool withModels = true)
{
	QMenu* menu = table.open(row, withModels);
	const QStringList texts = entries(*menu);
	close(menu);
	EXPECT_TRUE(table.noMenuLeft());
	return texts;
}

// The entries offered for a row even without the host's models. Planes are the exception and have
// no "Go To".
const QStringList fixedEntries{"Remove", "Inspect Properties", "Go To"};

// The host holds at least one candidate for some kinds and none for others. The menu must show an
// import submenu only where a candidate exists, and the export entries that fit the kind of value.
TEST(StoreTransfer, EachTableOffersTheTransfersAndCandidatesOfItsKind)
{
	Host host;
	AnatomicalStructure& s = host.structure;
	s.meshes()["Kestrion.Mesh"].set(triangle());
	s.pointclouds()["Kestrion.Cloud"].set(std::make_unique<PointCloud>());
	s.keypoints()["Kestrion.P"].set(Eigen::Vector3d(1, 2, 3));
	s.splines()["Kestrion.Spline"].set(std::make_unique<Spline>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}}));
	s.images()["Kestrion.Image"].set(imageAt(Eigen::Vector3d(0, 0, 0)));
	s.planes()["Kestrion.Plane"].set(Eigen::Vector4d(0, 0, 1, 0));
	s.graphs()["Kestrion.Graph"].set(std::make_unique<Graph>());
	Mesh drawn;
	Mesh elsewhere;
	host.annotate(new GlMesh(&drawn), "mesh annotation");
	// Added in this order on purpose: sorting by name would put "first point" ahead, so the
	// expected lists show that the order of the model is kept.
	host.pointAnnotation("second point", {{0, 0, 0}});
	host.pointAnnotation("first point", {{0, 0, 0}});
	// This annotation belongs to another data item, so it must not turn up in the submenus
	// although it is a point as well.
	host.pointAnnotation("on another item", {{0, 0, 0}}, &elsewhere);
	host.data->add(imageAt(Eigen::Vector3d(1, 1, 1)), "data image");
	host.data->add(triangle(), "data mesh");

	Table<std::unique_ptr<Mesh>> meshes(s.meshes(), host);
	EXPECT_EQ(menuOf(meshes, 0),
		fixedEntries + QStringList({"Show in Annotations", "Clone to Annotations", "Replace Value from Annotations", "Add from Annotations"}));
	// Below the rows there is no entry to remove, replace or export, so adding is all that
	// remains.
	EXPECT_EQ(menuOf(meshes, -1), QStringList{"Add from Annotations"});
	// Without the two models nothing can be transferred, but the entries that concern the row
	// itself stay.
	EXPECT_EQ(menuOf(meshes, 0, false), fixedEntries);

	Table<std::unique_ptr<PointCloud>> clouds(s.pointclouds(), host);
	// A point cloud can be shown and cloned, but no annotation draws one here, so neither import
	// submenu appears.
	EXPECT_EQ(menuOf(clouds, 0), (fixedEntries + QStringList{"Show in Annotations", "Clone to Annotations"}));

	// Both submenus list the collection's annotations of the table's GL type, in model order.
	Table<Eigen::Vector3d> keypoints(s.keypoints(), host);
	QMenu* menu = keypoints.open(0);
	EXPECT_EQ(entries(*menu), (fixedEntries + QStringList{"Clone to Annotations", "Replace Value from Annotations", "Add from Annotations"}));
	EXPECT_EQ(entries(*submenu(*menu, "Replace Value from Annotations")), (QStringList{"second point", "first point"}));
	EXPECT_EQ(entries(*submenu(*menu, "Add from Annotations")), (QStringList{"second point", "first point"}));
	close(menu);

	Table<std::unique_ptr<Spline>> splines(s.splines(), host);
	// Splines can only be cloned, not shown, and with no spline annotation in the model there is
	// nothing to import.
	EXPECT_EQ(menuOf(splines, 0), fixedEntries + QStringList{"Clone to Annotations"});

	Table<std::unique_ptr<SharedImageSet>> images(s.images(), host);
	menu = images.open(0);
	// Images are exchanged with the data model and not with the annotations. Only "data image" is
	// listed below, as the mesh beside it is of another type.
	EXPECT_EQ(entries(*menu), (fixedEntries + QStringList{"Clone to Data", "Replace Value from Data", "Add from Data"}));
	EXPECT_EQ(entries(*submenu(*menu, "Add from Data")), QStringList{"data image"});
	close(menu);

	// No graph in the data model: no data submenu. Planes never transfer.
	Table<std::unique_ptr<Graph>> graphs(s.graphs(), host);
	EXPECT_EQ(menuOf(graphs, 0), fixedEntries + QStringList{"Clone to Data"});
	EXPECT_TRUE(menuOf(graphs, -1).isEmpty());
	Table<Eigen::Vector4d> planes(s.planes(), host);
	EXPECT_EQ(menuOf(planes, 0), (QStringList{"Remove", "Inspect Properties"}));
	EXPECT_TRUE(menuOf(planes, -1).isEmpty());
}

// Follows one keypoint table through a chain of transfers. Each step starts from the store the
// last one left, and the event list and the reset count add up over the steps, so a step cannot be
// moved without changing later numbers.
TEST(StoreTransfer, KeypointsCrossInWorldCoordinatesUnderTheClickedKeyOrTheAnnotationName)
{
	Host host;
	KeyValueStore<Eigen::Vector3d>& store = host.structure.keypoints();
	store["Kestrion.P"].set(Eigen::Vector3d(1, 2, 3));
	Table<Eigen::Vector3d> table(store, host);
	StoreSignals<Eigen::Vector3d> events(store);
	QSignalSpy resets(&table.model, &QAbstractItemModel::modelReset);

	// Out: a point annotation of the collection at the world point; the store stays as it was.
	chooseEntry(table.open(0), "Clone to Annotations");
	ASSERT_EQ(host.annotationNames(), std::vector<std::string>{"Kestrion.P"});
	InteractiveObject* clone = host.annotations->annotations().front();
	EXPECT_EQ(host.annotations->data(clone), host.asc.get());
	// The annotation gets the world point (1, 2, 3). In this placed structure the local value
	// differs, so exporting that by mistake would show here.
	EXPECT_EQ(dynamic_cast<GlPoint&>(*clone->glObject()).point(), Eigen::Vector3d(1, 2, 3));
	EXPECT_TRUE(events.events.empty());
	EXPECT_EQ(resets.count(), 0);

	// In: the first point, placed by the annotation's matrix, becomes the world value.
	GlPoint* moved = host.pointAnnotation("Kestrion.Q", {{1, 1, 1}, {9, 9, 9}});
	// The matrix lifts by 5 along z, so the first point (1, 1, 1) becomes (1, 1, 6). The second
	// point, (9, 9, 9), is ignored.
	Eigen::Matrix4d lift = Eigen::Matrix4d::Identity();
	lift(2, 3) = 5;
	moved->setMatrix(lift);
	chooseEntry(table.open(0), "Add from Annotations/Kestrion.Q");
	EXPECT_EQ(store.at("Kestrion.Q").value(), Eigen::Vector3d(1, 1, 6));
	// The world value was stored as given, and the local value was derived from the structure's
	// placement: (-19, 9, -24).
	EXPECT_TRUE(store.at("Kestrion.Q").localValue().isApprox(toLocal(Eigen::Vector3d(1, 1, 6))));
	EXPECT_EQ(table.model.rowCount(), 2);

	// A name that is already a key replaces that entry's value.
	host.pointAnnotation("Kestrion.P", {{7, 7, 7}});
	chooseEntry(table.open(-1), "Add from Annotations/Kestrion.P");
	EXPECT_EQ(store.at("Kestrion.P").value(), Eigen::Vector3d(7, 7, 7));
	EXPECT_EQ(table.model.rowCount(), 2);

	// Replace writes the clicked key, and writes it again when the entry left meanwhile.
	QMenu* menu = table.open(table.rowOf("Kestrion.P"));
	// The entry leaves while its menu is open. The menu has to remember the key itself, because
	// the row it was opened on no longer stands for that entry.
	store.take("Kestrion.P");
	chooseEntry(menu, "Replace Value from Annotations/Kestrion.Q");
	EXPECT_EQ(store.at("Kestrion.P").value(), Eigen::Vector3d(1, 1, 6));
	// The imports of Q and P give the first two events, the direct removal the third. Replacing
	// then finds no entry under the key and so announces an added one, not a changed one.
	EXPECT_EQ(events.events, (std::vector<std::string>{"added:Kestrion.Q", "changed:Kestrion.P", "removed:Kestrion.P", "added:Kestrion.P"}));
	// One reset for each of the three imports. Taking the entry directly from the store did not
	// reset the table.
	EXPECT_EQ(resets.count(), 3);

	// An annotation without points changes nothing and leaves the table alone.
	host.pointAnnotation("Empty", {});
	chooseEntry(table.open(0), "Replace Value from Annotations/Empty");
	chooseEntry(table.open(0), "Add from Annotations/Empty");
	EXPECT_EQ(store.size(), 2u);
	// The count is still three, as an annotation without points ends the transfer before the store
	// or the table is touched.
	EXPECT_EQ(resets.count(), 3);

	// A point the store refuses is not stored, and leaves no empty entry behind.
	host.pointAnnotation("Bad", {{std::nan(""), 0, 0}});
	{
		Log::ScopedCapture capture;
		chooseEntry(table.open(0), "Add from Annotations/Bad");
		// The store itself refuses the NaN point and logs this single error. The key must not
		// remain behind as an entry without value.
		EXPECT_EQ(capture.sink().texts(Log::Error), std::vector<std::string>{"Attempted to insert invalid entry (nullptr/NaN) into KeyValueStore!"});
	}
	EXPECT_FALSE(store.contains("Bad"));
	// Unlike the annotation without points, the refused one got as far as the store, so the table
	// was reset once more.
	EXPECT_EQ(resets.count(), 4);

	// An unnamed annotation lands under the empty key, whose row then has the menu of no row.
	host.pointAnnotation("", {{4, 4, 4}});
	chooseEntry(table.open(-1), "Add from Annotations/");
	// The path above ends in a slash, which selects the candidate with the empty name. The model
	// cannot tell an empty key from no row, hence the reduced menu on that row.
	EXPECT_EQ(store.at("").value(), Eigen::Vector3d(4, 4, 4));
	menu = table.open(table.rowOf(""));
	EXPECT_EQ(entries(*menu), QStringList{"Add from Annotations"});
	close(menu);
	EXPECT_TRUE(table.noMenuLeft());
}

// The two directions are not alike: going out, only the points are handed on and the closed flag
// is lost; coming in, the flag is kept and the annotation's matrix is applied to the points.
TEST(StoreTransfer, SplinesGoOutAsTheirPointsAndComeInWhole)
{
	Host host;
	KeyValueStore<std::unique_ptr<Spline>>& store = host.structure.splines();
	const std::vector<Eigen::Vector3d> points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
	store["Kestrion.Loop"].set(std::make_unique<Spline>(points, true));
	Table<std::unique_ptr<Spline>> table(store, host);

	chooseEntry(table.open(0), "Clone to Annotations");
	ASSERT_EQ(host.annotationNames(), std::vector<std::string>{"Kestrion.Loop"});
	const Spline* out = dynamic_cast<GlSpline&>(*host.annotations->annotations().front()->glObject()).spline();
	EXPECT_EQ(out->getPoints(), points);
	EXPECT_FALSE(out->isClosed());

	auto* in = host.annotate(new GlSpline(new Spline(points, true), true), "Kestrion.Closed");
	// A shift by 2 along x, so (1, 1, 0) must arrive as (3, 1, 0). If the matrix were left out,
	// the points would be stored unmoved.
	Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
	shift(0, 3) = 2;
	in->setMatrix(shift);
	chooseEntry(table.open(0), "Add from Annotations/Kestrion.Closed");
	const Spline& stored = *store.at("Kestrion.Closed").value();
	// The store must hold a spline of its own, since the annotation keeps the one it draws.
	EXPECT_NE(&stored, in->spline());
	EXPECT_TRUE(stored.isClosed());
	EXPECT_EQ(stored.getPoints(), (std::vector<Eigen::Vector3d>{{2, 0, 0}, {3, 0, 0}, {3, 1, 0}}));
	EXPECT_TRUE(table.noMenuLeft());
}

// Cloning and showing differ in who owns the mesh that is drawn. A clone draws a copy in the data
// model and lives as long as that item; a shown mesh is the store's own, so its annotation must go
// when the store destroys it.
TEST(StoreTransfer, MeshesAreClonedIntoTheDataModelOrShownAsTheyAreUntilTheyGo)
{
	Host host;
	KeyValueStore<std::unique_ptr<Mesh>>& store = host.structure.meshes();
	auto liver = triangle();
	liver->setName("liver surface");
	Eigen::Matrix4d meshPlacement = Eigen::Matrix4d::Identity();
	meshPlacement.block<3, 1>(0, 3) = Eigen::Vector3d(-4, 0, 2);
	liver->setMatrixToWorld(meshPlacement);
	store["Kestrion.Liver"].set(std::move(liver));
	// The mesh has been moved into the store, so its address is read back from there. It is
	// compared later to tell the original from the copies.
	const Mesh* own = store.at("Kestrion.Liver").value().get();
	Table<std::unique_ptr<Mesh>> table(store, host);

	// Clone: a copy that keeps its name and world placement goes to the data model, and the new
	// annotation draws that very item. Twice gives two of each.
	chooseEntry(table.open(0), "Clone to Annotations");
	chooseEntry(table.open(0), "Clone to Annotations");
	ASSERT_EQ(host.data->dataList().size(), 2u);
	EXPECT_EQ(host.annotationNames(), (std::vector<std::string>{"Kestrion.Liver", "Kestrion.Liver"}));
	auto* copy = dynamic_cast<Mesh*>(host.data->dataList().get(0));
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(copy, own);
	// The copy keeps the mesh's own name, while the annotation is named after the key.
	EXPECT_EQ(copy->name(), "liver surface");
	EXPECT_EQ(copy->matrixToWorld(), meshPlacement);
	EXPECT_EQ(dynamic_cast<GlMesh&>(*host.annotations->annotations()[0]->glObject()).mesh(), copy);
	EXPECT_EQ(host.annotations->data(host.annotations->annotations()[0]), host.asc.get());
	EXPECT_EQ(store.at("Kestrion.Liver").value().get(), own);

	// Show: the annotation draws the store's own mesh...
	chooseEntry(table.open(0), "Show in Annotations");
	InteractiveObject* shown = host.annotations->annotations().back();
	EXPECT_EQ(dynamic_cast<GlMesh&>(*shown->glObject()).mesh(), own);

	// ...and leaves the model when the store destroys it, here by taking a copy of itself.
	chooseEntry(table.open(0), "Replace Value from Annotations/Kestrion.Liver");
	// Three annotations are called "Kestrion.Liver" at this point and the last one is chosen,
	// which is the one that draws the stored mesh. The copy must be finished before the old mesh
	// is destroyed. The pointer is used here only as an address to look for.
	EXPECT_FALSE(host.annotations->contains(shown));
	EXPECT_EQ(store.at("Kestrion.Liver").value()->matrixToWorld(), meshPlacement);
	EXPECT_EQ(store.at("Kestrion.Liver").value()->numberOfFaces(), 1);

	chooseEntry(table.open(0), "Show in Annotations");
	chooseEntry(table.open(0), "Remove");
	store["Kestrion.Again"].set(triangle());
	// The mesh was set directly in the store, so the model needs the reset before row 0 can be
	// opened.
	table.model.reset();
	chooseEntry(table.open(0), "Show in Annotations");
	// The two clones and the mesh just shown. The one shown before "Remove" went together with its
	// entry.
	EXPECT_EQ(host.annotations->annotations().size(), 3u);
	// The model lets go of the store before the structure that holds it is taken out of the
	// collection.
	table.model.setStore(nullptr);
	host.asc->takeAnatomicalStructure(&host.structure);
	// Only the annotation of the structure's own mesh leaves. The clones belong to the data model
	// and are not affected until that is reset below.
	EXPECT_EQ(host.annotations->annotations().size(), 2u);

	// The clones go with the data items they draw.
	host.data.reset();
	EXPECT_TRUE(host.annotations->annotations().empty());
	EXPECT_TRUE(table.noMenuLeft());
}

// The mesh may already be gone when adding its annotation returns, because receivers run inside
// the call. The transfer has to notice this, withdraw the annotation and not read the mesh again.
TEST(StoreTransfer, AShownMeshThatAReceiverOfTheNewAnnotationTakesAwayIsNotDrawnOrRead)
{
	// A receiver of the annotation's arrival empties the store, or deletes the structure's collection.
	for (const bool collection : {false, true})
	{
		SCOPED_TRACE(collection ? "collection" : "entry");
		Host host;
		KeyValueStore<std::unique_ptr<Mesh>>& store = host.structure.meshes();
		store["Kestrion.Liver"].set(triangle());
		Table<std::unique_ptr<Mesh>> table(store, host);
		// The structure is passed as well, so that the model is bound to it in addition to the
		// collection.
		table.model.setStore(&store, &host.structure);  // as the browser binds it
		SignalReceiver receiver;
		InteractiveObject* shown = nullptr;
		host.annotations->signalAnnotationAdded.connect(&receiver, [&](InteractiveObject* added) {
			// The address is saved before the mesh goes, and it is only compared afterwards, never
			// dereferenced.
			shown = added;
			if (collection)
				host.asc.reset();
			else
				store.clear();
		});
		chooseEntry(table.open(0), "Show in Annotations");
		ASSERT_NE(shown, nullptr);
		EXPECT_FALSE(host.annotations->contains(shown));
		EXPECT_TRUE(table.noMenuLeft());
	}
}

TEST(StoreTransfer, PointCloudsAreShownUncopiedAndAddedAsCopies)
{
	Host host;
	KeyValueStore<std::unique_ptr<PointCloud>>& store = host.structure.pointclouds();
	store["Kestrion.Cloud"].set(std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{{1, 2, 3}}, nullptr, nullptr, "cloud"));
	Table<std::unique_ptr<PointCloud>> table(store, host);

	chooseEntry(table.open(0), "Show in Annotations");
	auto& shown = dynamic_cast<GlPointCloud&>(*host.annotations->annotations().front()->glObject());
	EXPECT_EQ(shown.pointCloud(), store.at("Kestrion.Cloud").value().get());

	chooseEntry(table.open(0), "Add from Annotations/Kestrion.Cloud");
	// The annotation drew the stored cloud itself. Adding it under its own name replaces that
	// cloud by a copy, so the original is destroyed and the annotation with it. The point that
	// remains shows that the copy was made first.
	EXPECT_TRUE(host.annotations->annotations().empty());
	EXPECT_EQ(store.at("Kestrion.Cloud").value()->size(), 1);
}

// Both kinds go to the data model as copies named after their key, and come back as copies under
// the name the data item has by then.
TEST(StoreTransfer, ImagesAndGraphsAreClonedToDataAndBack)
{
	Host host;
	AnatomicalStructure& s = host.structure;
	s.images()["Kestrion.Image"].set(imageAt(Eigen::Vector3d(5, 6, 7)));
	auto graph = std::make_unique<Graph>();
	graph->addEdge(graph->addNode({}), graph->addNode({}));
	s.graphs()["Kestrion.Graph"].set(std::move(graph));
	Table<std::unique_ptr<SharedImageSet>> images(s.images(), host);
	Table<std::unique_ptr<Graph>> graphs(s.graphs(), host);

	chooseEntry(images.open(0), "Clone to Data");
	chooseEntry(graphs.open(0), "Clone to Data");
	ASSERT_EQ(host.data->dataList().size(), 2u);
	auto* image = dynamic_cast<SharedImageSet*>(host.data->dataList().get(0));
	ASSERT_NE(image, nullptr);
	EXPECT_NE(image, s.images().at("Kestrion.Image").value().get());
	EXPECT_EQ(image->name(), "Kestrion.Image");
	// The centre is still at the world position although the structure is rotated and moved, so no
	// local placement was exported.
	EXPECT_TRUE(image->bounds().center().isApprox(Eigen::Vector3d(5, 6, 7)));
	auto* cloned = dynamic_cast<Graph*>(host.data->dataList().get(1));
	ASSERT_NE(cloned, nullptr);
	EXPECT_EQ(cloned->name(), "Kestrion.Graph");
	EXPECT_EQ(cloned->numEdges(), 1);

	// A third node makes the clone differ from the stored graph with its two. Finding three nodes
	// later proves that the content came from the data item.
	cloned->addNode({});
	cloned->setName("Kestrion.Vessels");
	chooseEntry(graphs.open(-1), "Add from Data/Kestrion.Vessels");
	EXPECT_EQ(s.graphs().at("Kestrion.Vessels").value()->numNodes(), 3);
	EXPECT_NE(s.graphs().at("Kestrion.Vessels").value().get(), cloned);
	// Adding "Kestrion.Vessels" created a second row, so the row of the older entry is looked up
	// by key.
	chooseEntry(graphs.open(graphs.rowOf("Kestrion.Graph")), "Replace Value from Data/Kestrion.Vessels");
	EXPECT_EQ(s.graphs().at("Kestrion.Graph").value()->numNodes(), 3);

	// Under its old name the image would replace the entry it was cloned from; the new name makes
	// it an additional one.
	image->setName("Kestrion.Copy");
	chooseEntry(images.open(0), "Add from Data/Kestrion.Copy");
	EXPECT_TRUE(s.images().at("Kestrion.Copy").value()->bounds().center().isApprox(Eigen::Vector3d(5, 6, 7)));
	EXPECT_TRUE(images.noMenuLeft());
	EXPECT_TRUE(graphs.noMenuLeft());
}

TEST(StoreTransfer, ACandidateIsListedByItsNameAsItIsWithoutAShortcut)
{
	// An ampersand in a name is part of the name: it neither vanishes from the entry nor makes a
	// key of the menu choose that candidate; the value still goes under the name itself.
	Host host;
	host.structure.keypoints()["Kestrion.P"].set(Eigen::Vector3d(1, 2, 3));
	host.pointAnnotation("L&R", {{4, 5, 6}});
	host.data->add(imageAt(Eigen::Vector3d(1, 1, 1)), "CT&MR");
	host.structure.images()["Kestrion.Image"].set(imageAt(Eigen::Vector3d(0, 0, 0)));
	Table<Eigen::Vector3d> keypoints(host.structure.keypoints(), host);
	Table<std::unique_ptr<SharedImageSet>> images(host.structure.images(), host);
	// Takes the first entry of the submenu, which is enough because each of the two has one
	// candidate only.
	const auto onlyEntry = [](QMenu& menu, const QString& title) { return submenu(menu, title)->actions().front(); };

	QMenu* menu = keypoints.open(0);
	QAction* point = onlyEntry(*menu, "Add from Annotations");
	// iconText() is the text without its shortcut marks, with "&&" reduced to "&". A name passed
	// on unescaped would read "LR" here, and its mnemonic would be Alt+R.
	EXPECT_EQ(point->iconText(), "L&R");
	EXPECT_TRUE(QKeySequence::mnemonic(point->text()).isEmpty());
	// The steps of chooseEntry are repeated by hand, because it compares the raw action text, in
	// which the ampersand is escaped, with the name.
	menu->hide();
	point->trigger();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(host.structure.keypoints().contains("L&R"));

	menu = images.open(0);
	QAction* image = onlyEntry(*menu, "Replace Value from Data");
	EXPECT_EQ(image->iconText(), "CT&MR");
	EXPECT_TRUE(QKeySequence::mnemonic(image->text()).isEmpty());
	close(menu);
}

// The open menu still lists candidates that no longer exist. Choosing one must do nothing, whether
// the single annotation, the whole annotation model or the data model has gone.
TEST(StoreTransfer, CandidatesThatGoWhileTheMenuIsOpenAreNotRead)
{
	Host host;
	KeyValueStore<Eigen::Vector3d>& keypoints = host.structure.keypoints();
	host.pointAnnotation("A", {{1, 1, 1}});
	host.pointAnnotation("B", {{2, 2, 2}});
	Table<Eigen::Vector3d> table(keypoints, host);

	QMenu* menu = table.open(-1);
	// Removes "A", the first one added, after the menu has listed it, so its entry can still be
	// triggered.
	host.annotations->remove(host.annotations->annotations().front());
	chooseEntry(menu, "Add from Annotations/A");
	EXPECT_TRUE(keypoints.empty());

	menu = table.open(-1);
	host.annotations.reset();
	chooseEntry(menu, "Add from Annotations/B");
	EXPECT_TRUE(keypoints.empty());

	host.data->add(imageAt(Eigen::Vector3d(0, 0, 0)), "data image");
	Table<std::unique_ptr<SharedImageSet>> images(host.structure.images(), host);
	menu = images.open(-1);
	host.data.reset();
	chooseEntry(menu, "Add from Data/data image");
	EXPECT_TRUE(host.structure.images().empty());
	EXPECT_TRUE(table.noMenuLeft());
	EXPECT_TRUE(images.noMenuLeft());
}
}

/// Chooses the entry of a store holding a 72 MB mesh (or a graph of as many bytes) under
/// "Kestrion.Big", its mesh shown in the annotations, with 16 MB of memory left: true when the
/// copy that cannot be made is refused with its error and the store, the data and the
/// annotations stay as they were.
bool chooseWithLittleMemoryLeft(const QString& entry, bool graph)
{
	// The function runs in the child process of a death test, and the widgets below need an
	// application object before they are built.
	TestSupport::ensureApplication();
	Host host;
	// Three million points of three doubles take 3,000,000 * 24 = 72,000,000 bytes, far more than
	// the 16 MB that will be left.
	constexpr std::size_t count = 3'000'000;
	std::vector<Eigen::Vector3d> vertices(count, Eigen::Vector3d::Zero());
	// Moves two corners away from the origin so that the only face, (0, 1, 2), has an area. The
	// other vertices just take up memory.
	vertices[1].x() = 1;
	vertices[2].y() = 1;
	auto mesh = std::make_unique<Mesh>();
	mesh->setGeometry(std::move(vertices), {{0, 1, 2}});
	host.structure.meshes()["Kestrion.Big"].set(std::move(mesh));
	auto big = std::make_unique<Graph>();
	for (std::size_t i = 0; i < count; ++i)
		big->addNode({});
	host.structure.graphs()["Kestrion.Big"].set(std::move(big));
	Table<std::unique_ptr<Mesh>> meshes(host.structure.meshes(), host);
	Table<std::unique_ptr<Graph>> graphs(host.structure.graphs(), host);
	chooseEntry(meshes.open(0), "Show in Annotations");
	const Mesh* ownMesh = host.structure.meshes().at("Kestrion.Big").value().get();
	const Graph* ownGraph = host.structure.graphs().at("Kestrion.Big").value().get();
	// The menu is opened before the cap is set, so that building it does not use up the memory
	// meant for the transfer.
	QMenu* menu = graph ? graphs.open(0) : meshes.open(0);
	Log::ScopedCapture log;
	// 16u << 20 is 16,777,216 bytes: enough for choosing the entry and logging the error, but not
	// for the copy.
	Testing::capAddressSpace(16u << 20);
	chooseEntry(menu, entry);
	// Lifted before the results are compared, since building the expected list of texts needs
	// memory as well.
	Testing::liftAddressSpaceCap();
	// The addresses show that neither stored object was replaced. The single annotation is the one
	// shown before the cap, and the data list must hold no half-finished copy.
	return host.structure.meshes().at("Kestrion.Big").value().get() == ownMesh
		&& host.structure.graphs().at("Kestrion.Big").value().get() == ownGraph && host.data->dataList().empty()
		&& host.annotations->annotations().size() == 1
		&& log.texts(Log::Error) == std::vector<std::string>{"Cannot copy \"Kestrion.Big\": out of memory"};
}

TEST(StoreTransferDeathTest, ACopyTheMemoryLeftCannotHoldIsRefusedAndChangesNothing)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// In this style the child process starts the test program afresh and does not continue from a
	// fork of a process that may already have threads.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The flag selects the table: false opens the menu of the mesh, true that of the graph.
	const std::pair<const char*, bool> cases[] = {
		{"Clone to Annotations", false}, {"Replace Value from Annotations/Kestrion.Big", false}, {"Clone to Data", true}};
	for (const auto& [entry, graph] : cases)
	{
		SCOPED_TRACE(entry);
		// The child reports its result through the exit code, 0 for success. _exit ends it at once
		// without running exit handlers or static destructors, and the empty pattern accepts
		// whatever it wrote to stderr.
		EXPECT_EXIT(_exit(chooseWithLittleMemoryLeft(QString::fromLatin1(entry), graph) ? 0 : 1), ::testing::ExitedWithCode(0), "");
	}
}
}
