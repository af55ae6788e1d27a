#include "anatomy/gui/browser/StructureMenuEntries.h"

#include "anatomy/gui/browser/KeyModel.h"
#include "anatomy/gui/browser/MenuWatches.h"
#include "anatomy/gui/browser/PropertyInspectorWindow.h"
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/AnatomicalStructureWrapper.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/lib/data/DataGroup.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/gui/MainWindowBase.h"
#include "host/lib/gui/QtHelpers.h"
#include "host/lib/image/SharedImageSet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>

#include <deque>
#include <memory>
#include <utility>

namespace Kestrion::AnatomyPlugin
{
namespace
{
/// What an entry acts on, watched as "Remove" watches its structures: the structure and its
/// collection may go while the menu is open, and neither is read once it has gone.
class StructureTarget
{
public:
	StructureTarget(AnatomicalStructure& structure, AnatomicalStructureCollection& collection)
		: m_structure(std::make_shared<AnatomicalStructureWrapper>(&structure))
		, m_collectionWatch(std::make_shared<AnatomicalStructureWrapper>(&collection))
		, m_collection(&collection)
	{
	}
	/// The collection while it exists; null once it is gone.
	AnatomicalStructureCollection* collection() const { return m_collectionWatch->isValid() ? m_collection : nullptr; }
	/// The structure while it exists and still belongs to its collection; null otherwise.
	AnatomicalStructure* structure() const
	{
		AnatomicalStructureCollection* collection = this->collection();
		if (!collection || !m_structure->isValid() || collection->anatomicalStructureIndex(m_structure->wrapped()) < 0)
			return nullptr;
		return m_structure->wrapped();
	}

private:
	std::shared_ptr<AnatomicalStructureWrapper> m_structure;
	std::shared_ptr<AnatomicalStructureWrapper> m_collectionWatch;
	AnatomicalStructureCollection* m_collection;
};

QAction* addAction(QMenu* menu, const QString& text)
{
	QAction* action = menu->addAction(QtHelpers::escapeMnemonics(text));
	action->setShortcut(QKeySequence());
	return action;
}
}

void copyToClipboardEntry(QMenu* menu, AnatomicalStructure& structure, AnatomicalStructureCollection& collection, MainWindowBase*)
{
	QAction* action = addAction(menu, QStringLiteral("Copy to clipboard"));
	action->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
	action->setStatusTip(QStringLiteral("Copy to clipboard"));
	QObject::connect(action, &QAction::triggered, menu, [target = StructureTarget(structure, collection)] {
		if (AnatomicalStructure* s = target.structure())
			QGuiApplication::clipboard()->setText(QString::fromStdString(s->describe()), QClipboard::Clipboard);
	});
}

void maskStructureEntry(QMenu* menu, AnatomicalStructure& structure, AnatomicalStructureCollection& collection, MainWindowBase* window)
{
	if (structure.meshes().size() != 1)
		return;
	QMenu* images = menu->addMenu(QStringLiteral("Mask structure"));
	const DataGroup* group = window ? window->dataModel().getParent(&collection) : nullptr;
	if (!group)
		return;
	auto* watches = new internal::MenuWatches(menu);
	const StructureTarget target(structure, collection);
	for (SharedImageSet* image : group->children().getImages(Data::ImageSetKind, Data::NoModality))
	{
		QAction* action = addAction(images, QString::fromStdString(image->name()));
		// An image deleted while the menu is open: its entry is disabled and never reaches it.
		auto alive = std::make_shared<bool>(true);
		image->signalDeleted.connect(watches, [alive, entry = QPointer<QAction>(action)](const Data*) {
			*alive = false;
			if (entry)
				entry->setEnabled(false);
		});
		QObject::connect(action, &QAction::triggered, menu,
			[window, image, alive, target] {
				AnatomicalStructure* s = target.structure();
				if (!*alive || !s)
					return;
				AnatomicalStructureProcessing::MaskAnatomicalStructure mask(*image, *target.collection());
				mask.identifier.setValue(s->identifier());
				// The algorithm finds the first structure of that identifier: one that shares it
				// with an earlier structure masks by itself.
				if (target.collection()->anatomicalStructureByIdentifier(s->identifier()) == s)
					mask.compute();
				else if (image->empty())
					Log::log(Log::Error, "", "No image to mask");
				else
					AnatomicalStructureProcessing::MaskAnatomicalStructure::mask(*image, *s, mask.threshold.value());
				if (window->display())
					window->display()->update();
			});
	}
}

void inspectPropertiesEntry(PropertyInspectorWindow& inspector, QMenu* menu, AnatomicalStructure& structure,
	AnatomicalStructureCollection& collection, MainWindowBase*)
{
	QAction* action = addAction(menu, QStringLiteral("Inspect properties"));
	action->setStatusTip(QStringLiteral("Inspect properties"));
	QObject::connect(action, &QAction::triggered, menu,
		[&inspector, owner = QPointer<QMenu>(menu), target = StructureTarget(structure, collection)] {
			AnatomicalStructure* s = target.structure();
			if (!s)
				return;
			const QPoint corner = owner ? QPoint(owner->x() + owner->width() / 2, owner->y() + 10) : QPoint();
			inspector.inspect(*s, *target.collection(), corner);
		});
}

void setIdentifierEntry(QMenu* menu, AnatomicalStructure& structure, AnatomicalStructureCollection& collection, MainWindowBase*)
{
	auto* generic = dynamic_cast<GenericAnatomicalStructure*>(&structure);
	if (!generic)
		return;
	QMenu* top = menu->addMenu(QStringLiteral("Set identifier"))->addMenu(QStringLiteral("Kestrion"));
	const StructureTarget target(structure, collection);
	// The key tree as registered now: keys added since the last menu appear.
	const internal::KeyModel keys(QStringLiteral("Kestrion"));
	const internal::KeyModel::Item* root = keys.root()->child(0);
	if (!root)
		return;
	std::deque<std::pair<const internal::KeyModel::Item*, QMenu*>> queue{{root, top}};
	while (!queue.empty())
	{
		const auto [node, submenu] = queue.front();
		queue.pop_front();
		for (int i = 0; i < node->childCount(); ++i)
		{
			const internal::KeyModel::Item* child = node->child(i);
			const QString key = child->data().toString();
			const QString text = key.mid(key.lastIndexOf(QLatin1Char('.')) + 1);
			if (child->childCount() > 0)
			{
				queue.emplace_back(child, submenu->addMenu(QtHelpers::escapeMnemonics(text)));
				continue;
			}
			QObject::connect(addAction(submenu, text), &QAction::triggered, menu, [generic, target, key = key.toStdString()] {
				// The structure is compared, never read, until the target says it is still there.
				if (target.structure() != generic)
					return;
				generic->setIdentifier(key);
				// A receiver of the new identifier may have deleted the collection.
				if (AnatomicalStructureCollection* collection = target.collection())
					collection->signalAnatomicalStructuresChanged.emitSignal();
			});
		}
	}
}
}
