#include "anatomy/gui/browser/StructureMenuEntries.h"

#include "anatomy/gui/browser/KeyModel.h"
#include "anatomy/gui/browser/MenuWatches.h"
#include "anatomy/gui/browser/PropertyInspectorWindow.h"
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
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
bool stillHeld(const AnatomicalStructureCollection* collection, const AnatomicalStructure* structure)
{
	return collection->anatomicalStructureIndex(structure) >= 0;
}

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
	QObject::connect(action, &QAction::triggered, menu, [s = &structure, c = &collection] {
		if (stillHeld(c, s))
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
			[window, image, alive, s = &structure, c = &collection] {
				if (!*alive || !stillHeld(c, s))
					return;
				AnatomicalStructureProcessing::MaskAnatomicalStructure mask(*image, *c);
				mask.identifier.setValue(s->identifier());
				mask.compute();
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
	QObject::connect(action, &QAction::triggered, menu, [&inspector, owner = QPointer<QMenu>(menu), s = &structure, c = &collection] {
		if (!stillHeld(c, s))
			return;
		const QPoint corner = owner ? QPoint(owner->x() + owner->width() / 2, owner->y() + 10) : QPoint();
		inspector.inspect(*s, *c, corner);
	});
}

void setIdentifierEntry(QMenu* menu, AnatomicalStructure& structure, AnatomicalStructureCollection& collection, MainWindowBase*)
{
	auto* generic = dynamic_cast<GenericAnatomicalStructure*>(&structure);
	if (!generic)
		return;
	QMenu* top = menu->addMenu(QStringLiteral("Set identifier"))->addMenu(QStringLiteral("Kestrion"));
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
			QObject::connect(addAction(submenu, text), &QAction::triggered, menu, [generic, c = &collection, key = key.toStdString()] {
				if (!stillHeld(c, generic))
					return;
				generic->setIdentifier(key);
				c->signalAnatomicalStructuresChanged.emitSignal();
			});
		}
	}
}
}
