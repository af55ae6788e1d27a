#pragma once

// An open structure browser and the clicks the tests give it.

#include "anatomy/gui/browser/ASCAlgorithm.h"
#include "anatomy/gui/browser/ASCAlgorithmController.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/gui/ControllerDecorator.h"
#include "host/lib/gui/MainWindowBase.h"
#include "tests/anatomy/gui/browser/BrowserFixtures.h"

#include <QCoreApplication>
#include <QMenu>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace Kestrion::BrowserFixtures
{
/// The browser as the host opens it, on a display with one slice view and, when given, a main window.
struct Browser
{
	explicit Browser(AnatomicalStructureCollection& asc, MainWindowBase* window = nullptr)
		: algorithm(asc)
		, controller(&algorithm)
	{
		display.addView(std::make_unique<GlSliceView>(false));
		controller.setDisplay(&display);
		controller.setMainWindow(window);
		controller.setDecorator(&decorator);
		controller.init();
		controller.resize(800, 900);
		controller.show();
	}
	DisplayWidgetMulti display;
	DefaultControllerDecorator decorator;
	AnatomyPlugin::ASCAlgorithm algorithm;
	AnatomyPlugin::ASCAlgorithmController controller;
};

inline QStringList tabTitles(const QTabWidget& tabs)
{
	QStringList titles;
	for (int i = 0; i < tabs.count(); ++i)
		titles << tabs.tabText(i);
	return titles;
}

inline QTableView* tab(const QTabWidget& tabs, int index)
{
	return qobject_cast<QTableView*>(tabs.widget(index));
}

inline void clickRow(QTableView& table, int row, Qt::KeyboardModifiers modifiers = {})
{
	QTest::mouseClick(table.viewport(), Qt::LeftButton, modifiers, table.visualRect(table.model()->index(row, 1)).center());
}

/// Asks the view for its menu on a row (below the rows for a negative row); the newest menu, or null.
inline QMenu* openMenu(QTableView& view, int row)
{
	const QPoint at = row < 0 ? QPoint(5, view.viewport()->height() - 3) : view.visualRect(view.model()->index(row, 0)).center();
	emit view.customContextMenuRequested(at);
	const QList<QMenu*> menus = view.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
	return menus.isEmpty() ? nullptr : menus.back();
}

inline QStringList entries(const QMenu& menu)
{
	QStringList texts;
	for (const QAction* action : menu.actions())
		texts << action->text();
	return texts;
}

/// The submenu of that title; null when there is none.
inline QMenu* submenu(const QMenu& menu, const QString& title)
{
	for (QAction* action : menu.actions())
		if (action->text() == title && action->menu())
			return action->menu();
	return nullptr;
}

/// Closes `top` as a user's choice does and runs the entry of `menu` (a submenu of `top`, or
/// `top` itself) that reads `entry`; deferred deletions run after.
inline void choose(QMenu* top, const QString& entry, QMenu* menu = nullptr)
{
	for (QAction* action : (menu ? menu : top)->actions())
		if (action->text() == entry)
		{
			top->hide();
			action->trigger();
			break;
		}
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// Opens the view's menu on the row and closes it unchosen, a thousand times; false as soon as
/// one does not open.
inline bool rightClickAThousandTimes(QTableView& view, int row)
{
	for (int i = 0; i < 1000; ++i)
	{
		QMenu* menu = openMenu(view, row);
		if (!menu)
			return false;
		menu->hide();
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
	return true;
}
}
