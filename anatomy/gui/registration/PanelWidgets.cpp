/*
 * Provides a box that folds its content away and a form that edits a `Properties` tree. The form
 * works on its own copy: `configure` replaces `m_tree`, and `build` creates the editors through
 * `addRows`, which calls itself for sub-blocks. A user edit is stored in `m_tree` before
 * `parameterChanged` and `signalParametersChanged` go out, so a receiver that calls
 * `configuration` already reads the new value. The editors hold references to blocks of `m_tree`,
 * so replacing the tree has to be followed by a rebuild.
 */
#include "anatomy/gui/registration/PanelWidgets.h"

#include "host/core/SignalConnection.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cctype>

namespace Kestrion::PanelWidgets
{
ExpandableGroupBox::ExpandableGroupBox(QWidget* parent)
	: QFrame(parent)
	, m_layout(new QVBoxLayout(this))
	, m_bar(new QHBoxLayout)
	, m_title(new QToolButton(this))
{
	m_layout->setContentsMargins(0, 0, 0, 0);
	m_layout->setSpacing(0);
	m_title->setProperty("ExpandableGroupBoxButton", true);
	m_title->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
	m_title->setArrowType(Qt::DownArrow);
	m_title->setAutoRaise(true);
	m_bar->addWidget(m_title);
	m_bar->addStretch();
	m_layout->addLayout(m_bar);
	connect(m_title, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
}

void ExpandableGroupBox::setTitle(const QString& title) { m_title->setText(title); }
QString ExpandableGroupBox::title() const { return m_title->text(); }

void ExpandableGroupBox::setWidget(QWidget* widget)
{
	if (widget == m_widget)
		return;
	// Deleting the old widget also takes it out of the layout. The check above keeps a repeated
	// call with the current widget from deleting what it is about to show.
	delete m_widget;
	m_widget = widget;
	if (m_widget)
	{
		m_layout->addWidget(m_widget);
		// Content set while the box is folded stays hidden until `setExpanded(true)`.
		m_widget->setVisible(m_expanded);
	}
}

void ExpandableGroupBox::addAction(QAction* action)
{
	auto* button = new QToolButton(this);
	button->setDefaultAction(action);
	button->setAutoRaise(true);
	button->setProperty("ExpandableGroupBoxButton", true);
	m_bar->addWidget(button);
}

void ExpandableGroupBox::setExpanded(bool expanded)
{
	// Without this check a call that changes nothing would still emit `expansionChanged`.
	if (expanded == m_expanded)
		return;
	m_expanded = expanded;
	m_title->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
	if (m_widget)
		m_widget->setVisible(expanded);
	expansionChanged.emitSignal(expanded);
}

PropertiesWidget::PropertiesWidget(QWidget* parent)
	: QWidget(parent)
{
	auto* layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
}

PropertiesWidget::~PropertiesWidget()
{
	// The connected lambdas capture `this`, and a configurable may outlive this widget.
	for (auto& [name, custom] : m_custom)
		if (custom.connection)
			custom.connection->disconnect();
}

QString PropertiesWidget::splitAtCapitals(const std::string& key)
{
	std::string out;
	for (std::size_t i = 0; i < key.size(); ++i)
	{
		// The character functions are undefined for negative values, which a plain char can hold
		// for non-ASCII bytes.
		const auto c = static_cast<unsigned char>(key[i]);
		if (i == 0)
			out += char(std::toupper(c));
		else
		{
			// A space goes only before a capital that follows a non-capital, so runs of capitals
			// stay together: "useCTImage" becomes "Use CTImage".
			if (std::isupper(c) && !std::isupper(static_cast<unsigned char>(key[i - 1])))
				out += ' ';
			out += key[i];
		}
	}
	return QString::fromStdString(out);
}

QString PropertiesWidget::labelOf(const std::string& key) const
{
	return m_splitCamelCase ? splitAtCapitals(key) : QString::fromStdString(key);
}

void PropertiesWidget::setCustomWidget(const std::string& name, QWidget* widget, Configurable* configurable)
{
	Custom& custom = m_custom[name];
	if (custom.connection)
		custom.connection->disconnect();
	// A replaced widget that sits in the current content is deleted with it in `build`; one
	// without a block in the tree hangs directly under this widget and goes by `deleteLater`.
	if (custom.widget && custom.widget != widget)
		custom.widget->deleteLater();
	custom.widget = widget;
	custom.configurable = configurable;
	if (widget)
		widget->setParent(this);
	if (configurable)
		custom.connection = configurable->signalParametersChanged.connect([this, name] {
			Custom& c = m_custom[name];
			Properties* block = m_tree.subProperties(name, true);
			c.configurable->configuration(block);
			parameterChanged.emitSignal(name);
			signalParametersChanged.emitSignal();
		});
	build();
}

void PropertiesWidget::configure(const Properties* properties)
{
	m_tree = properties ? *properties : Properties();
	build();
}

void PropertiesWidget::configuration(Properties* properties) const
{
	if (properties)
		properties->copyFrom(m_tree);
}

QWidget* PropertiesWidget::editor(const std::string& path) const
{
	auto it = m_editors.find(path);
	return it == m_editors.end() ? nullptr : it->second;
}

void PropertiesWidget::build()
{
	// Custom widgets outlive a rebuild: take them out of the old content first.
	for (auto& [name, custom] : m_custom)
		if (custom.widget)
			custom.widget->setParent(this);
	delete m_content;
	// The pointers in the map died with the old content.
	m_editors.clear();
	m_content = new QWidget(this);
	auto* layout = new QVBoxLayout(m_content);
	layout->setContentsMargins(0, 0, 0, 0);
	addRows(m_content, layout, m_tree, {});
	static_cast<QVBoxLayout*>(this->layout())->addWidget(m_content);
}

// `prefix` is empty at the top level and ends in a slash below it: key "b" in sub-block "a" gets
// the path "a/b".
void PropertiesWidget::addRows(QWidget* owner, QVBoxLayout* layout, Properties& block, const std::string& prefix)
{
	auto* form = new QFormLayout;
	layout->addLayout(form);
	for (const std::string& key : block.paramNames())
	{
		const std::string path = prefix + key;
		const std::string text = block.paramText(key).value_or(std::string());
		QWidget* editor = nullptr;
		// The editor is chosen by the text alone: exactly "true" or "false" gives a check box,
		// while "True", "1" or a missing value gives a line of text.
		if (text == "true" || text == "false")
		{
			auto* box = new QCheckBox(owner);
			box->setChecked(text == "true");
			connect(box, &QCheckBox::clicked, this, [this, &block, key, path](bool on) {
				block.setParam(key, on);
				parameterChanged.emitSignal(path);
				signalParametersChanged.emitSignal();
			});
			editor = box;
		}
		else
		{
			auto* line = new QLineEdit(QString::fromStdString(text), owner);
			connect(line, &QLineEdit::editingFinished, this, [this, line, &block, key, path] {
				const std::string now = line->text().toStdString();
				// `editingFinished` also comes when the field merely loses focus, so unchanged
				// text must not count as an edit.
				if (block.paramText(key).value_or(std::string()) == now)
					return;
				block.setParamText(key, now);
				parameterChanged.emitSignal(path);
				signalParametersChanged.emitSignal();
			});
			editor = line;
		}
		m_editors[path] = editor;
		form->addRow(labelOf(key), editor);
	}
	for (Properties* sub : block.subPropertiesAll())
	{
		auto* group = new QGroupBox(labelOf(sub->name()), owner);
		auto* groupLayout = new QVBoxLayout(group);
		// Custom widgets replace top-level blocks only; a nested block of the same name gets
		// ordinary rows.
		auto custom = prefix.empty() ? m_custom.find(sub->name()) : m_custom.end();
		if (custom != m_custom.end() && custom->second.widget)
		{
			if (custom->second.configurable)
				custom->second.configurable->configure(sub);
			groupLayout->addWidget(custom->second.widget);
		}
		else
			addRows(group, groupLayout, *sub, prefix + sub->name() + "/");
		layout->addWidget(group);
	}
}
}
