#pragma once

class QPoint;
class QString;

namespace Kestrion
{
class ExpandableGroupBox;
class PropertiesWidget;
}

namespace Kestrion::internal
{
/// A floating attribute inspector: a frameless box that stays on top, can be dragged and resized,
/// has a close button that hides it and an attribute editor as its content. It has no parent:
/// the caller owns it, the editor goes with it. `editor` receives the editor.
ExpandableGroupBox* makeInspectorBox(PropertiesWidget*& editor);

/// Titles the box "Inspect Properties of "<subject>"" (shown as written), moves it to `corner`
/// (screen coordinates) and shows it.
void showInspectorBox(ExpandableGroupBox& box, const QString& subject, const QPoint& corner);
}
