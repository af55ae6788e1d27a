/*
 * Gathers what the host's Qt widgets share: collapsible group boxes, icons painted in code, text
 * escaping, interface scaling, and the deletion of widgets whose edit is still on the call stack.
 * The last rests on a counter kept as a dynamic property: `EditScope` raises it on a widget and
 * its ancestors, `editInProgress` reads it, and `deferEditedChildWidgets` uses it to pick the
 * children that the event loop must delete later.
 */
#include "host/lib/gui/QtHelpers.h"

#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QTextDocument>
#include <QWidget>

#include <cmath>
#include <functional>

namespace Kestrion::QtHelpers
{
namespace
{
double g_scaling = 1.0;

/// Shows or hides everything the box holds: its layout's items and its child widgets.
void showContent(QGroupBox* box, bool shown)
{
	// Direct children are enough, as deeper widgets are shown and hidden with their parents.
	// Windows parented to the box, such as dialogs, keep their own visibility.
	for (QObject* child : box->children())
		if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
			widget->setVisible(shown);
}

using Painter = std::function<void(QPainter&, double)>;

void paintEye(QPainter& painter, double side, bool open)
{
	const QColor ink(40, 40, 40);
	painter.setPen(QPen(ink, std::max(1.0, side / 12.0)));
	QPainterPath lid;
	lid.moveTo(side * 0.08, side * 0.5);
	lid.quadTo(side * 0.5, side * 0.1, side * 0.92, side * 0.5);
	if (open)
	{
		lid.quadTo(side * 0.5, side * 0.9, side * 0.08, side * 0.5);
		painter.drawPath(lid);
		painter.setBrush(ink);
		painter.drawEllipse(QPointF(side * 0.5, side * 0.5), side * 0.14, side * 0.14);
		return;
	}
	// A closed eye: the lower lid only, with lashes.
	QPainterPath closed;
	closed.moveTo(side * 0.08, side * 0.45);
	closed.quadTo(side * 0.5, side * 0.8, side * 0.92, side * 0.45);
	painter.drawPath(closed);
	// The lashes fan out from the middle: the one at 0.3 ends at 0.24, the one at 0.7 at 0.76, and
	// the middle one stays upright.
	for (const double x : {0.3, 0.5, 0.7})
		painter.drawLine(QPointF(side * x, side * 0.62), QPointF(side * (x + (x - 0.5) * 0.3), side * 0.8));
}

void paintCross(QPainter& painter, double side)
{
	painter.setPen(QPen(QColor(40, 40, 40), std::max(1.0, side / 8.0), Qt::SolidLine, Qt::RoundCap));
	painter.drawLine(QPointF(side * 0.25, side * 0.25), QPointF(side * 0.75, side * 0.75));
	painter.drawLine(QPointF(side * 0.75, side * 0.25), QPointF(side * 0.25, side * 0.75));
}

Painter painterFor(const QString& name)
{
	if (name == QLatin1String("IconDataVisible.png"))
		return [](QPainter& p, double side) { paintEye(p, side, true); };
	if (name == QLatin1String("IconDataHidden2.png"))
		return [](QPainter& p, double side) { paintEye(p, side, false); };
	if (name == QLatin1String("IconClose.png"))
		return [](QPainter& p, double side) { paintCross(p, side); };
	// An empty function tests false in `fromName`, which then tries the name as a file or
	// resource.
	return {};
}

QIcon painted(const Painter& paint)
{
	QIcon icon;
	for (const int side : {16, 24, 32, 48, 64, 96})
	{
		QPixmap pixmap(side, side);
		pixmap.fill(Qt::transparent);
		QPainter painter(&pixmap);
		painter.setRenderHint(QPainter::Antialiasing);
		paint(painter, side);
		painter.end();
		icon.addPixmap(pixmap);
	}
	return icon;
}

QIcon fromName(const QString& name)
{
	if (const Painter paint = painterFor(name))
		return painted(paint);
	if (name.isEmpty())
		return QIcon();
	QIcon icon(name);
	// An icon made from a missing file is not null, so its sizes are checked instead. The null
	// icon returned here lets `generateMultiSizeIcon` go on to its next candidate.
	return icon.availableSizes().isEmpty() ? QIcon() : icon;
}
}

void makeExpandable(QGroupBox* box)
{
	if (!box)
		return;
	box->setCheckable(true);
	// Qt checks a box as it becomes checkable. The handler below is connected after this change
	// and does not see it.
	box->setChecked(false);
	// The content is added after this call: hide it whenever the box is shown collapsed.
	QObject::connect(box, &QGroupBox::toggled, box, [box](bool on) { showContent(box, on); });
	// Parented to the box, so it goes with it. It returns false throughout, so the box still
	// handles the events itself.
	struct Follower : QObject
	{
		using QObject::QObject;
		bool eventFilter(QObject* watched, QEvent* event) override
		{
			// A child can be shown after it was added, so showing the box and layout requests hide
			// the content again.
			if (event->type() != QEvent::ChildAdded && event->type() != QEvent::Show && event->type() != QEvent::LayoutRequest)
				return false;
			// Events also come while the box is torn down, when it is a box no more.
			auto* box = qobject_cast<QGroupBox*>(watched);
			if (box && !box->isChecked())
				showContent(box, false);
			return false;
		}
	};
	box->installEventFilter(new Follower(box));
}

QIcon generateMultiSizeIcon(const QString& name, const QString* alternate1, const QString* alternate2)
{
	for (const QString* candidate : {&name, alternate1, alternate2})
		if (candidate)
			if (QIcon icon = fromName(*candidate); !icon.isNull())
				return icon;
	return QIcon();
}

QString escapeMnemonics(const QString& text)
{
	QString escaped = text;
	return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString plainToolTip(const QString& text)
{
	return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

double customUiScaling()
{
	bool ok = false;
	const double fromEnvironment = qEnvironmentVariable("KESTRION_UI_SCALING").toDouble(&ok);
	// Text such as "inf" converts without error, hence the check for a finite number. The variable
	// is read on each call and wins over a value set in code.
	if (ok && std::isfinite(fromEnvironment) && fromEnvironment > 0.0)
		return fromEnvironment;
	return g_scaling;
}

void setCustomUiScaling(double scaling)
{
	if (std::isfinite(scaling) && scaling > 0.0)
		g_scaling = scaling;
}

double devicePixelRatio()
{
	if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
		return 1.0;
	const QScreen* screen = QGuiApplication::primaryScreen();
	return screen ? screen->devicePixelRatio() : 1.0;
}

void disconnectDescendants(QObject& owner)
{
	// Covers lambdas connected with the owner as context. Connections among the descendants
	// themselves stay.
	for (QObject* child : owner.findChildren<QObject*>())
		QObject::disconnect(child, nullptr, &owner, nullptr);
}

namespace
{
const char* const editsInProgress = "kestrionEditsInProgress";

/// Hands those child widgets that the test admits, hidden and without a parent, to the event loop.
template <typename Admits>
void deferChildWidgets(QWidget& owner, Admits admits)
{
	// A copy, because `setParent(nullptr)` takes the child out of the owner's own list during the
	// loop.
	const QObjectList children = owner.children();
	for (QObject* child : children)
		if (auto* widget = qobject_cast<QWidget*>(child); widget && admits(*widget))
		{
			// Hidden before it loses its parent, since a visible widget without one would be a
			// window of its own.
			widget->hide();
			widget->setParent(nullptr);
			widget->deleteLater();
		}
}
}

void deferChildWidgetDeletion(QWidget& owner)
{
	deferChildWidgets(owner, [](const QWidget&) { return true; });
}

void deferEditedChildWidgets(QWidget& owner)
{
	deferChildWidgets(owner, [](const QWidget& child) { return editInProgress(child); });
}

EditScope::EditScope(QWidget* widget)
{
	// A count rather than a flag lets scopes nest: with a second edit inside the first, a shared
	// ancestor goes 1, 2, 1 and stays marked until the outer scope ends.
	for (; widget; widget = widget->parentWidget())
	{
		widget->setProperty(editsInProgress, widget->property(editsInProgress).toInt() + 1);
		m_marked.emplace_back(widget);
	}
}

EditScope::~EditScope()
{
	// Widgets deleted during the edit have become null here and are skipped.
	for (const QPointer<QWidget>& widget : m_marked)
		if (widget)
			widget->setProperty(editsInProgress, widget->property(editsInProgress).toInt() - 1);
}

bool editInProgress(const QWidget& widget)
{
	return widget.property(editsInProgress).toInt() > 0;
}
}
