#include "anatomy/gui/browser/StoreTransfer.h"

#include "anatomy/gui/browser/KeyValueStoreTableModel.h"
#include "anatomy/gui/browser/MenuWatches.h"
#include "anatomy/gui/browser/StoreTarget.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/graph/Graph.h"
#include "host/lib/annotations/AnnotationModel.h"
#include "host/lib/annotations/InteractiveObject.h"
#include "host/lib/annotations/Manipulator.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPoint.h"
#include "host/lib/display/GlPointCloud.h"
#include "host/lib/display/GlSpline.h"
#include "host/lib/gui/QtHelpers.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <QMenu>
#include <QPointer>

#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace Kestrion::internal
{
namespace
{
const char* const category = "StoreTransfer";

/// What `copy` makes, or nothing when the memory for it runs out: the error names the entry or
/// candidate copied, and the failure must not leave the menu's handler, which would end the
/// application.
template <typename Copy>
auto copiedOrNothing(const std::string& name, Copy copy) -> decltype(copy())
{
	try
	{
		return copy();
	}
	catch (const std::bad_alloc&)
	{
		Log::logf(Log::Error, category, "Cannot copy \"{}\": out of memory", name);
		return {};
	}
}

/// An annotation or a data item offered by a submenu. The menu's watches clear `alive` when it
/// goes, so a late choice never reads a deleted object.
struct TransferCandidate
{
	InteractiveObject* annotation = nullptr;
	Data* data = nullptr;
	std::string name;
	bool alive = true;
};
using TransferCandidates = std::vector<std::shared_ptr<TransferCandidate>>;

using TransferWatches = MenuWatches;

template <typename T>
using TransferTable = StoreTarget<T>;

/// What moves between a store and the host, per store kind: the annotation's GL type or the data
/// item's type, and how a value is made from it.
template <typename T>
struct TransferKind
{
	static constexpr bool annotations = false;
	static constexpr bool data = false;
};

Eigen::Vector3d transferPlaced(const Eigen::Matrix4d& matrix, const Eigen::Vector3d& point)
{
	return matrix.block<3, 3>(0, 0) * point + matrix.block<3, 1>(0, 3);
}

template <>
struct TransferKind<Eigen::Vector3d>
{
	static constexpr bool annotations = true;
	static constexpr bool data = false;
	static constexpr bool shows = false;
	using Gl = GlPoint;
	/// The first point, placed by the object's matrix; none for an empty point list.
	static std::optional<Eigen::Vector3d> value(const GlPoint& object)
	{
		if (object.points().empty())
			return std::nullopt;
		return transferPlaced(object.matrix(), object.points().front());
	}
	static std::unique_ptr<GlPoint> clone(const Eigen::Vector3d& point)
	{
		auto object = std::make_unique<GlPoint>();
		object->setPoint(point);
		return object;
	}
};

template <>
struct TransferKind<std::unique_ptr<Spline>>
{
	static constexpr bool annotations = true;
	static constexpr bool data = false;
	static constexpr bool shows = false;
	using Gl = GlSpline;
	/// The whole spline, its points placed by the object's matrix; none without a spline.
	static std::optional<std::unique_ptr<Spline>> value(const GlSpline& object)
	{
		if (!object.spline())
			return std::nullopt;
		auto spline = std::make_unique<Spline>(*object.spline());
		std::vector<Eigen::Vector3d> points = spline->getPoints();
		for (Eigen::Vector3d& point : points)
			point = transferPlaced(object.matrix(), point);
		spline->setPoints(points);
		return spline;
	}
	/// Only the points: the rest of the spline stays with the store.
	static std::unique_ptr<GlSpline> clone(const std::unique_ptr<Spline>& spline)
	{
		return std::make_unique<GlSpline>(new Spline(spline->getPoints()), true);
	}
};

template <>
struct TransferKind<std::unique_ptr<Mesh>>
{
	static constexpr bool annotations = true;
	static constexpr bool data = false;
	static constexpr bool shows = true;
	using Gl = GlMesh;
	static std::optional<std::unique_ptr<Mesh>> value(const GlMesh& object)
	{
		if (!object.mesh())
			return std::nullopt;
		return std::make_unique<Mesh>(*object.mesh());
	}
	static std::unique_ptr<GlMesh> show(Mesh* mesh) { return std::make_unique<GlMesh>(mesh); }
};

template <>
struct TransferKind<std::unique_ptr<PointCloud>>
{
	static constexpr bool annotations = true;
	static constexpr bool data = false;
	static constexpr bool shows = true;
	using Gl = GlPointCloud;
	static std::optional<std::unique_ptr<PointCloud>> value(const GlPointCloud& object)
	{
		if (!object.pointCloud())
			return std::nullopt;
		return std::make_unique<PointCloud>(*object.pointCloud());
	}
	static std::unique_ptr<GlPointCloud> show(PointCloud* cloud) { return std::make_unique<GlPointCloud>(cloud, false); }
};

template <>
struct TransferKind<std::unique_ptr<SharedImageSet>>
{
	static constexpr bool annotations = false;
	static constexpr bool data = true;
	using Item = SharedImageSet;
	/// Null when the copy cannot be made (the image set has logged why).
	static std::unique_ptr<SharedImageSet> copy(const SharedImageSet& images) { return images.clone(); }
};

template <>
struct TransferKind<std::unique_ptr<Graph>>
{
	static constexpr bool annotations = false;
	static constexpr bool data = true;
	using Item = Graph;
	static std::unique_ptr<Graph> copy(const Graph& graph) { return std::make_unique<Graph>(graph); }
};

template <typename T>
constexpr bool transferIsObject = !std::is_same_v<T, Eigen::Vector3d>;

/// The entry of a present key with a usable value; null otherwise. Never creates an entry.
template <typename T>
const typename KeyValueStore<T>::Entry* transferSource(const TransferTable<T>& table, const std::string& key)
{
	KeyValueStore<T>* store = table.store();
	if (!store)
		return nullptr;
	const auto& entries = store->entries;
	const auto it = entries.find(key);
	if (it == entries.end() || !it->second.isValid())
		return nullptr;
	if constexpr (transferIsObject<T>)
		if (!it->second.value())
			return nullptr;
	return &it->second;
}

/// Wraps the object in a new annotation named `key` and hands it to the model for the table's
/// collection; the annotation, or null when the model refused it.
template <typename G>
InteractiveObject* transferAnnotate(std::unique_ptr<G> object, const std::string& key, AnnotationModel* annotations, Data* asc)
{
	auto* annotation = new Interactive<G, Manipulator>(object.release(), nullptr, true);
	annotation->setName(key);
	return annotations->add(annotation, asc, -1) < 0 ? nullptr : annotation;
}

/// Sets the value on the entry of `key`, creating the entry when missing; the store refuses an
/// invalid value with its own error, and an entry made for it goes again rather than stay empty.
/// The table follows in both cases.
template <typename T>
void transferSet(const TransferTable<T>& table, const std::string& key, T value)
{
	if (auto* store = table.store())
	{
		const bool existed = store->contains(key);
		if (!(*store)[key].set(std::move(value)) && !existed)
			store->entries.erase(key);
	}
	table.refresh();
}

/// Adds "Replace Value from <source>" (on a row) and "Add from <source>" with one entry per
/// candidate. `make` turns a live candidate into a value, or nothing to end the choice there.
template <typename T, typename Make>
void addTransferSubmenus(QMenu* menu, const TransferTable<T>& table, const std::string& key, const TransferCandidates& candidates,
	const QString& source, Make make)
{
	if (candidates.empty())
		return;
	for (const bool replace : {true, false})
	{
		if (replace && key.empty())
			continue;
		QMenu* submenu = menu->addMenu((replace ? QStringLiteral("Replace Value from ") : QStringLiteral("Add from ")) + source);
		// The name as it is: an ampersand in it is no shortcut.
		for (const auto& candidate : candidates)
			QObject::connect(submenu->addAction(QtHelpers::escapeMnemonics(QString::fromStdString(candidate->name))), &QAction::triggered,
				table.table(),
				[table, replace, key, candidate, make] {
					if (!table.store() || !candidate->alive)
						return;
					std::optional<T> value = copiedOrNothing(candidate->name, [&] { return make(*candidate); });
					if (!value)
						return;
					transferSet<T>(table, replace ? key : candidate->name, std::move(*value));
				});
	}
}

template <typename T>
void addAnnotationTransfers(QMenu* menu, const TransferTable<T>& table, const std::string& key, DataModel* dataModel,
	AnnotationModel* annotations, TransferWatches* watches)
{
	using Kind = TransferKind<T>;
	using Gl = typename Kind::Gl;
	Data* asc = table.table()->asc();
	if (!annotations || !asc)
		return;
	if (!key.empty())
	{
		if constexpr (Kind::shows)
		{
			// The annotation draws the store's own object: it leaves the model when that object is
			// destroyed (entry removed or replaced, structure gone).
			QObject::connect(menu->addAction(QStringLiteral("Show in Annotations")), &QAction::triggered, table.table(),
				[table, key, annotations, asc] {
					const auto* entry = transferSource<T>(table, key);
					if (!entry)
						return;
					auto* object = entry->value().get();
					InteractiveObject* shown = transferAnnotate(Kind::show(object), key, annotations, asc);
					if (!shown)
						return;
					// A receiver of the new annotation may have taken the entry, and the object with
					// it, away: the annotation must not draw it then.
					const auto* still = transferSource<T>(table, key);
					if (still && still->value().get() == object)
						annotations->removeWhenDeleted(shown, *object);
					else
						annotations->remove(shown);
				});
			if (dataModel)
				QObject::connect(menu->addAction(QStringLiteral("Clone to Annotations")), &QAction::triggered, table.table(),
					[table, key, annotations, dataModel, asc] {
						const auto* entry = transferSource<T>(table, key);
						if (!entry)
							return;
						auto copy = copiedOrNothing(key, [entry] { return std::make_unique<typename T::element_type>(*entry->value()); });
						if (!copy)
							return;
						// The annotation draws the copy that the data model owns, and goes with it.
						if (InteractiveObject* cloned = transferAnnotate(Kind::show(copy.get()), key, annotations, asc))
							annotations->removeWhenDeleted(cloned, *copy);
						dataModel->add(std::move(copy), std::string(), nullptr);
					});
		}
		else
			QObject::connect(menu->addAction(QStringLiteral("Clone to Annotations")), &QAction::triggered, table.table(),
				[table, key, annotations, asc] {
					if (const auto* entry = transferSource<T>(table, key))
						if (auto object = copiedOrNothing(key, [entry] { return Kind::clone(entry->value()); }))
							transferAnnotate(std::move(object), key, annotations, asc);
				});
	}

	TransferCandidates candidates;
	for (InteractiveObject* annotation : annotations->getAnnotations(asc, true))
		if (dynamic_cast<Gl*>(annotation->glObject()))
			candidates.push_back(std::make_shared<TransferCandidate>(TransferCandidate{annotation, nullptr, annotation->name()}));
	if (candidates.empty())
		return;
	annotations->signalAnnotationRemoved.connect(watches, [candidates](InteractiveObject* removed) {
		for (const auto& candidate : candidates)
			if (candidate->annotation == removed)
				candidate->alive = false;
	});
	addTransferSubmenus<T>(menu, table, key, candidates, QStringLiteral("Annotations"),
		[](const TransferCandidate& candidate) { return Kind::value(static_cast<const Gl&>(*candidate.annotation->glObject())); });
}

template <typename T>
void addDataTransfers(QMenu* menu, const TransferTable<T>& table, const std::string& key, DataModel* dataModel, TransferWatches* watches)
{
	using Kind = TransferKind<T>;
	using Item = typename Kind::Item;
	if (!dataModel)
		return;
	if (!key.empty())
		QObject::connect(menu->addAction(QStringLiteral("Clone to Data")), &QAction::triggered, table.table(), [table, key, dataModel] {
			const auto* entry = transferSource<T>(table, key);
			if (!entry)
				return;
			std::unique_ptr<Item> copy = copiedOrNothing(key, [entry] { return Kind::copy(*entry->value()); });
			if (!copy)
				return;
			copy->setName(key);
			dataModel->add(std::move(copy), std::string(), nullptr);
		});

	TransferCandidates candidates;
	for (Data* item : dataModel->dataList())
		if (dynamic_cast<Item*>(item))
		{
			auto candidate = std::make_shared<TransferCandidate>(TransferCandidate{nullptr, item, item->name()});
			item->signalDeleted.connect(watches, [candidate](const Data*) { candidate->alive = false; });
			candidates.push_back(std::move(candidate));
		}
	addTransferSubmenus<T>(menu, table, key, candidates, QStringLiteral("Data"),
		[](const TransferCandidate& candidate) -> std::optional<T> {
			T copy = Kind::copy(static_cast<const Item&>(*candidate.data));
			if (!copy)
				return std::nullopt;
			return copy;
		});
}
}

template <typename T>
void addStoreTransfers(QMenu* menu, KeyValueStoreTableModel<T>* model, const std::string& key, DataModel* dataModel,
	AnnotationModel* annotationModel)
{
	if (!menu || !model || !model->store())
		return;
	const TransferTable<T> table(model);
	if constexpr (TransferKind<T>::annotations)
		addAnnotationTransfers<T>(menu, table, key, dataModel, annotationModel, new TransferWatches(menu));
	else if constexpr (TransferKind<T>::data)
		addDataTransfers<T>(menu, table, key, dataModel, new TransferWatches(menu));
}

template void addStoreTransfers(QMenu*, KeyValueStoreTableModel<Eigen::Vector3d>*, const std::string&, DataModel*, AnnotationModel*);
template void addStoreTransfers(QMenu*, KeyValueStoreTableModel<Eigen::Vector4d>*, const std::string&, DataModel*, AnnotationModel*);
template void addStoreTransfers(QMenu*, KeyValueStoreTableModel<std::unique_ptr<Spline>>*, const std::string&, DataModel*, AnnotationModel*);
template void addStoreTransfers(QMenu*, KeyValueStoreTableModel<std::unique_ptr<SharedImageSet>>*, const std::string&, DataModel*, AnnotationModel*);
template void addStoreTransfers(QMenu*, KeyValueStoreTableModel<std::unique_ptr<Mesh>>*, const std::string&, DataModel*, AnnotationModel*);
template void addStoreTransfers(QMenu*, KeyValueStoreTableModel<std::unique_ptr<PointCloud>>*, const std::string&, DataModel*, AnnotationModel*);
template void addStoreTransfers(QMenu*, KeyValueStoreTableModel<std::unique_ptr<Graph>>*, const std::string&, DataModel*, AnnotationModel*);
}
