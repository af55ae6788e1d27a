#pragma once

// The least of the host's foldable box and properties editor that the registration panel needs,
// until the host's own widget layer is in this tree; the names and calls follow the host's so
// that the panel moves over by changing its includes and signal connections.

#include "host/core/Configurable.h"
#include "host/core/Properties.h"
#include "host/core/SignalImpl.h"

#include <QFrame>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QAction;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace Kestrion::PanelWidgets
{
/// A box whose title button folds its content away. The title and the action buttons carry the
/// dynamic property ExpandableGroupBoxButton = true, by which style sheets find them.
class ExpandableGroupBox : public QFrame
{
public:
	explicit ExpandableGroupBox(QWidget* parent = nullptr);

	void setTitle(const QString& title);
	QString title() const;
	/// Takes the widget over as the content; a previous content widget is deleted.
	void setWidget(QWidget* widget);
	QWidget* widget() const { return m_widget; }
	/// Adds a button for the action at the right end of the title bar.
	void addAction(QAction* action);
	void setExpanded(bool expanded);
	bool isExpanded() const { return m_expanded; }
	QToolButton* titleButton() const { return m_title; }

	/// Follows every change of the folded state.
	SignalImpl<0, bool> expansionChanged;

private:
	QVBoxLayout* m_layout;
	QHBoxLayout* m_bar;
	QToolButton* m_title;
	QWidget* m_widget = nullptr;
	bool m_expanded = true;
};

/// An editor of a one- or two-level `Properties` tree: a check box per boolean, a line of text
/// per other parameter, a titled group per sub-block, or a custom `Configurable` widget in its
/// place. `configure` emits nothing; a user edit stores the value and emits `parameterChanged`
/// with the parameter's path ("block/key" inside sub-blocks).
class PropertiesWidget : public QWidget, public Configurable
{
public:
	explicit PropertiesWidget(QWidget* parent = nullptr);
	~PropertiesWidget() override;

	void configure(const Properties* properties) override;
	/// Merges the shown tree with its edited values into `properties`.
	void configuration(Properties* properties) const override;

	void setSplitCamelCase(bool split) { m_splitCamelCase = split; }
	/// "meshRenderMode" → "Mesh Render Mode".
	static QString splitAtCapitals(const std::string& key);
	/// Shows `widget` in place of the sub-block `name`; `configurable` is configured with that
	/// block on every load and read back on every change it signals.
	void setCustomWidget(const std::string& name, QWidget* widget, Configurable* configurable);
	/// The editor of a parameter by path; null when it has none.
	QWidget* editor(const std::string& path) const;

	SignalImpl<0, std::string> parameterChanged;

private:
	struct Custom
	{
		QWidget* widget = nullptr;
		Configurable* configurable = nullptr;
		std::shared_ptr<SignalConnection> connection;
	};
	void build();
	void addRows(QWidget* owner, QVBoxLayout* layout, Properties& block, const std::string& prefix);
	QString labelOf(const std::string& key) const;

	Properties m_tree;
	bool m_splitCamelCase = true;
	std::map<std::string, Custom> m_custom;
	std::map<std::string, QWidget*> m_editors;
	QWidget* m_content = nullptr;
};
}
