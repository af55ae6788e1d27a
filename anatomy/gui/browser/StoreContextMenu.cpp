/*
 * Opens the context menu of a store table and carries out its entries. The key under the click
 * decides whether the entries for a single row appear; the store transfers are added in either
 * case. The menu returns to the caller while still open, so the handlers hold copies of the target
 * and key and look up store and table again when triggered. "Go To" picks an objectFor() overload
 * by value type and centres the display on the result.
 */
#include "anatomy/gui/browser/StoreContextMenu.h"

#include "anatomy/gui/browser/KeyItemDelegate.h"
#include "anatomy/gui/browser/KeyValueStoreTableModel.h"
#include "anatomy/gui/browser/StoreTarget.h"
#include "anatomy/gui/browser/StoreTransfer.h"
#include "host/core/AlignedBox.h"
#include "host/graph/GlGraph.h"
#include "host/graph/Graph.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPoint.h"
#include "host/lib/display/GlPointCloud.h"
#include "host/lib/display/GlSpline.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <QAbstractItemView>
#include <QMenu>
#include <QPointer>

namespace Kestrion::internal
{
namespace
{
/// A passing GL object for the value, to centre the views on; null where there is none.
std::unique_ptr<GlObject> objectFor(const std::unique_ptr<Mesh>& mesh)
{
	return mesh ? std::make_unique<GlMesh>(mesh.get()) : nullptr;
}

std::unique_ptr<GlObject> objectFor(const std::unique_ptr<PointCloud>& cloud)
{
	return cloud ? std::make_unique<GlPointCloud>(cloud.get(), false) : nullptr;
}

std::unique_ptr<GlObject> pointObject(const Eigen::Vector3d& point)
{
	auto object = std::make_unique<GlPoint>();
	object->setPoint(point);
	return object;
}

std::unique_ptr<GlObject> objectFor(const Eigen::Vector3d& point)
{
	// A point with a NaN or infinite coordinate gives no place to centre on.
	return point.allFinite() ? pointObject(point) : nullptr;
}

std::unique_ptr<GlObject> objectFor(const std::unique_ptr<Spline>& spline)
{
	if (!spline || spline->getPoints().empty())
		return nullptr;
	// Built on a new spline made from the points, not on the store's own.
	return std::make_unique<GlSpline>(new Spline(spline->getPoints()), true);
}

std::unique_ptr<GlObject> objectFor(const std::unique_ptr<SharedImageSet>& images)
{
	if (!images)
		return nullptr;
	// An image set is stood for by the middle of its bounds: a box from (0, 0, 0) to (10, 20, 30)
	// gives the point (5, 10, 15). An empty box has no middle.
	const Geometry::AlignedBox box = images->bounds();
	return box.isEmpty() ? nullptr : pointObject(box.center());
}

std::unique_ptr<GlObject> objectFor(const std::unique_ptr<Graph>& graph)
{
	return graph ? std::make_unique<GlGraph>(graph.get()) : nullptr;
}

template <typename T>
void goTo(const StoreTarget<T>& target, const std::string& key)
{
	KeyValueStore<T>* store = target.store();
	KeyValueStoreTableModel<T>* table = target.table();
	// Checked at the time of the choice: while the menu was open the entry may have left the store
	// or the display may have been torn down.
	if (!store || !table || !store->contains(key) || !table->display())
		return;
	// The object lives only until the call returns; a value without one leaves the views as they
	// are.
	if (const std::unique_ptr<GlObject> object = objectFor(store->at(key).value()))
		table->display()->centerOnObject(object.get(), nullptr);
}
}

template <typename T>
QMenu* showKeyValueStoreContextMenu(KeyValueStoreTableModel<T>* model, const QPoint& position, QAbstractItemView* view,
	DataModel* dataModel, AnnotationModel* annotationModel)
{
	if (!model || !view)
		return nullptr;
	// The position is in viewport coordinates, which indexAt() expects and which are mapped to the
	// screen for the popup below.
	const QModelIndex clicked = view->indexAt(position);
	// Read from column 0 whichever cell was clicked, and through the view's own model, whose rows
	// are the ones the click refers to. The bytes are used since a text could change the key. A
	// click beside the rows leaves the key empty.
	const std::string key = clicked.isValid()
		? view->model()->index(clicked.row(), 0).data(KeyRole).toByteArray().toStdString()
		: std::string();

	auto* menu = new QMenu(view);
	// Released after it closed, once the handler of the chosen entry has run.
	QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
	if (!key.empty())
	{
		// The entries act on the store clicked, even when the table shows another one by then.
		const StoreTarget<T> target(model);
		// With the model as context, the connection ends when the model is destroyed, so no
		// handler runs after it.
		QObject::connect(menu->addAction(QStringLiteral("Remove")), &QAction::triggered, model, [target, key] {
			if (auto* store = target.store())
				store->take(key);
			target.refresh();
		});
		// The menu deletes itself after closing, so the handler may only reach it through a
		// guarded pointer.
		QPointer<QMenu> owner(menu);
		QObject::connect(menu->addAction(QStringLiteral("Inspect Properties")), &QAction::triggered, model, [target, key, owner] {
			KeyValueStoreTableModel<T>* table = target.table();
			// The inspector edits the entry of the store its table shows.
			if (!table || !target.store() || table->store() != target.store())
				return;
			// Half way across the menu and 10 pixels below its top: a menu at (100, 200) that is
			// 160 wide gives (180, 210).
			const QPoint corner = owner ? owner->pos() + QPoint(owner->width() / 2, 10) : QPoint();
			table->inspect(key, corner);
		});
		// Decided at compile time, because goTo() needs an objectFor() overload and there is none
		// for four-component vectors.
		if constexpr (!std::is_same_v<T, Eigen::Vector4d>)
			QObject::connect(menu->addAction(QStringLiteral("Go To")), &QAction::triggered, model, [target, key] { goTo(target, key); });
	}
	addStoreTransfers(menu, model, key, dataModel, annotationModel);
	// Returns at once; the chosen entry's handler runs later, from the event loop.
	menu->popup(view->viewport()->mapToGlobal(position));
	return menu;
}

// The template's body is in this source, so each value type used elsewhere needs its line here, or
// linking fails.
template QMenu* showKeyValueStoreContextMenu(KeyValueStoreTableModel<Eigen::Vector3d>*, const QPoint&, QAbstractItemView*, DataModel*, AnnotationModel*);
template QMenu* showKeyValueStoreContextMenu(KeyValueStoreTableModel<Eigen::Vector4d>*, const QPoint&, QAbstractItemView*, DataModel*, AnnotationModel*);
template QMenu* showKeyValueStoreContextMenu(KeyValueStoreTableModel<std::unique_ptr<Spline>>*, const QPoint&, QAbstractItemView*, DataModel*, AnnotationModel*);
template QMenu* showKeyValueStoreContextMenu(KeyValueStoreTableModel<std::unique_ptr<SharedImageSet>>*, const QPoint&, QAbstractItemView*, DataModel*, AnnotationModel*);
template QMenu* showKeyValueStoreContextMenu(KeyValueStoreTableModel<std::unique_ptr<Mesh>>*, const QPoint&, QAbstractItemView*, DataModel*, AnnotationModel*);
template QMenu* showKeyValueStoreContextMenu(KeyValueStoreTableModel<std::unique_ptr<PointCloud>>*, const QPoint&, QAbstractItemView*, DataModel*, AnnotationModel*);
template QMenu* showKeyValueStoreContextMenu(KeyValueStoreTableModel<std::unique_ptr<Graph>>*, const QPoint&, QAbstractItemView*, DataModel*, AnnotationModel*);
}
