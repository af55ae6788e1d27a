/*
 * Builds the floating inspector box once and then retitles, moves and shows it for each subject.
 */
#include "anatomy/gui/browser/InspectorBox.h"

#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "host/lib/gui/QtHelpers.h"

#include <QAction>

namespace Kestrion::internal
{
ExpandableGroupBox* makeInspectorBox(PropertiesWidget*& editor)
{
	auto* box = new ExpandableGroupBox(nullptr);
	box->setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
	box->setResizable(true);
	box->setDraggable(true);
	auto* close = new QAction(box);
	close->setIcon(QtHelpers::generateMultiSizeIcon(QStringLiteral("IconClose.png"), nullptr, nullptr));
	close->setToolTip(QStringLiteral("Close"));
	box->addAction(close);
	// Closing only hides the box, so the owner's pointer stays valid and the box can be shown
	// again.
	QObject::connect(close, &QAction::triggered, box, [box] { box->hide(); });
	editor = new PropertiesWidget(nullptr, nullptr);
	box->setWidget(editor);
	return box;
}

void showInspectorBox(ExpandableGroupBox& box, const QString& subject, const QPoint& corner)
{
	// Without the escaping, a subject such as "A&B" would lose its ampersand to a keyboard
	// mnemonic.
	box.setTitle(QtHelpers::escapeMnemonics(QStringLiteral("Inspect Properties of \"") + subject + QLatin1Char('"')));
	box.move(corner);
	box.show();
}
}
