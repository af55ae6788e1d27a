/*
 * Turns a tree of properties into a form of editors and writes edits back into that tree as text.
 * `configure` stores a copy of the tree, then refreshes the present editors or, if the shape
 * differs, rebuilds them. Editor handlers find their row by index and build number, and `edited`
 * stores the text and lets `announce` tell the listeners. Custom widgets stand in for top-level
 * blocks or parameters and exchange values through their configurable. While `m_loading` is set,
 * changes in editors and custom widgets are not taken as edits.
 */
#include "host/lib/gui/PropertiesWidget.h"

#include "host/core/ParameterBase.h"
#include "host/core/PropertiesText.h"
#include "host/core/SignalConnection.h"
#include "host/lib/gui/QtHelpers.h"
#include "host/lib/gui/RealSpinBox.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Kestrion
{
namespace
{
// Type codes of the editor.
constexpr std::uint32_t boolCode = 2;
constexpr std::uint32_t sliderCode = 4;
constexpr std::uint32_t colorCode = 7;
constexpr std::uint32_t choiceCode = 9;
// The slider's resolution whatever the range: over 0 to 50, one step is 0.05.
constexpr int sliderSteps = 1000;

bool isTrue(const std::string& text)
{
	return text == "true" || text == "1";
}

std::string attributeOf(const Properties& block, const std::string& key, const std::string& name)
{
	const std::map<std::string, std::string> attributes = block.paramAttributes(key);
	const auto found = attributes.find(name);
	return found == attributes.end() ? std::string() : found->second;
}

bool readsAsInteger(const std::string& text)
{
	long long value = 0;
	return PropertiesText::read(text, value);
}

// Text that cannot be read gives an empty list, without the numbers read before the failure, so
// callers can go by the size alone.
std::vector<double> numbersOf(const std::string& text)
{
	std::vector<double> numbers;
	if (!PropertiesText::readNumbers(text, numbers))
		numbers.clear();
	return numbers;
}

std::string joinNumbers(const std::vector<double>& numbers)
{
	std::string text;
	for (std::size_t i = 0; i < numbers.size(); ++i)
		text += (i ? " " : "") + PropertiesText::write(numbers[i]);
	return text;
}

/// What a spin box offers for a bounded number: its bounds (wide without attributes) and whether
/// it counts in whole numbers.
struct Bounds
{
	double low = -1e12;
	double high = 1e12;
	bool integral = false;
};

Bounds boundsOf(const Properties& block, const std::string& key)
{
	const std::string value = block.paramText(key).value_or(std::string());
	const std::string minText = attributeOf(block, key, "min");
	const std::string maxText = attributeOf(block, key, "max");
	const std::string stepText = attributeOf(block, key, "step");
	Bounds bounds;
	// Relies on `read` leaving its target alone when the text is empty, so that the wide defaults
	// stay in force.
	PropertiesText::read(minText, bounds.low);
	PropertiesText::read(maxText, bounds.high);
	// The value and each attribute that is present must be whole: a value of 3 with a step of 0.5
	// needs a real box, as a whole-number box could not take the step.
	bounds.integral = readsAsInteger(value) && (minText.empty() || readsAsInteger(minText))
		&& (maxText.empty() || readsAsInteger(maxText)) && (stepText.empty() || readsAsInteger(stepText));
	if (bounds.integral)
	{
		// What a QSpinBox can hold.
		bounds.low = std::max(bounds.low, -2e9);
		bounds.high = std::min(bounds.high, 2e9);
	}
	return bounds;
}

/// The colour nearest to the channels that Qt can show: each in 0–1, a channel that is no number
/// dark (opaque for alpha), and opaque without an alpha. Qt makes anything else invalid (black).
QColor unitColor(std::vector<double> rgba)
{
	// Missing channels become 1, so three numbers give an opaque colour and an empty list gives
	// white. Numbers past the fourth are dropped.
	rgba.resize(4, 1.0);
	for (std::size_t i = 0; i < rgba.size(); ++i)
		rgba[i] = std::isnan(rgba[i]) ? (i == 3 ? 1.0 : 0.0) : std::clamp(rgba[i], 0.0, 1.0);
	return QColor::fromRgbF(rgba[0], rgba[1], rgba[2], rgba[3]);
}

constexpr int maxDecimals = 8;

/// The decimals that show the value exactly, up to the most a box offers.
int decimalsFor(double value)
{
	// A NaN or an infinity would fail each comparison below and so ask for the full eight
	// decimals.
	if (!std::isfinite(value))
		return 0;
	double scale = 1.0;
	// Tries 0, 1, 2 and more places until rounding gives the value back, within a relative 1e-12
	// for binary fractions. For 0.125, two places give 0.13 and fail, and three fit. Zero fits at
	// once.
	for (int decimals = 0; decimals < maxDecimals; ++decimals, scale *= 10.0)
		if (std::abs(std::round(value * scale) / scale - value) <= 1e-12 * std::abs(value))
			return decimals;
	return maxDecimals;
}

/// At least two, and enough for the step as written or as a number ("1e-06") and for the value.
int decimalsOf(const std::string& step, double value)
{
	int decimals = 2;
	// Counts the characters after the dot, so "0.050" asks for three decimals although the number
	// needs two.
	if (const std::size_t dot = step.find('.'); dot != std::string::npos)
		decimals = std::max(decimals, static_cast<int>(step.size() - dot - 1));
	double number = 0.0;
	if (PropertiesText::read(step, number))
		decimals = std::max(decimals, decimalsFor(number));
	return std::min(maxDecimals, std::max(decimals, decimalsFor(value)));
}

}

PropertiesWidget::PropertiesWidget(const Properties* properties, QWidget* parent)
	: QWidget(parent)
{
	auto* layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	// Comes after the layout is made, because a build adds its content to `layout()`.
	configure(properties);
}

PropertiesWidget::~PropertiesWidget()
{
	QtHelpers::disconnectDescendants(*this);
	// These handlers capture `this`, and a configurable may outlive the panel; its next change
	// would otherwise call into a destroyed object.
	for (auto& [name, custom] : m_custom)
		custom.connection->disconnect();
	// When a receiver deletes the panel during an announcement, the editor that started it may
	// still be emitting its signal further up the call stack, so the children must outlast this
	// destructor.
	if (m_announcing)
		QtHelpers::deferChildWidgetDeletion(*this);
}

// Raises the first letter and puts a space before a capital that follows anything but a capital.
// "maxStepSize" becomes "Max Step Size", while "useGPUNow" becomes "Use GPUNow", since a run of
// capitals stays together. Only ASCII letters are treated this way.
QString PropertiesWidget::splitAtCapitals(const std::string& key)
{
	std::string out;
	for (std::size_t i = 0; i < key.size(); ++i)
	{
		const char c = key[i];
		const bool upper = c >= 'A' && c <= 'Z';
		if (i == 0)
			out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
		else
		{
			if (upper && !(key[i - 1] >= 'A' && key[i - 1] <= 'Z'))
				out += ' ';
			out += c;
		}
	}
	return QString::fromStdString(out);
}

// The first matching test decides, so the order matters. The kind depends on the present value as
// well as on type and attributes, which means that a new value alone can call for another editor.
// Without a type or attributes, "0 1 0" is a vector and "5" is text.
PropertiesWidget::Kind PropertiesWidget::kindOf(const Properties& block, const std::string& key)
{
	const std::uint32_t type = block.paramType(key);
	const std::string value = block.paramText(key).value_or(std::string());
	const std::string values = attributeOf(block, key, "values");
	if (type == boolCode || (type == 0 && (value == "true" || value == "false")))
		return Kind::Bool;
	if (type == PropertiesDetail::Enumeration && !values.empty())
		return Kind::Enumeration;
	// A list with a whole-number value, but without the choice code, falls through to the kinds
	// below: the number need not be one of the listed texts.
	if (type == choiceCode || (!values.empty() && !readsAsInteger(value)))
		return Kind::Choice;
	if (type == colorCode)
		return Kind::Color;
	double number = 0.0;
	const bool ranged = !attributeOf(block, key, "min").empty() && !attributeOf(block, key, "max").empty();
	if ((type == sliderCode || ranged) && PropertiesText::read(value, number))
	{
		// A spin box would show a value outside its bounds clamped (or a whole number past its
		// reach wrapped), and typing the clamped value would change nothing: such a value, set
		// by code, is shown as text until it is back in bounds.
		const Bounds bounds = boundsOf(block, key);
		// A NaN fails both comparisons and therefore ends up as text too.
		if (bounds.low <= number && number <= bounds.high)
			return Kind::Ranged;
	}
	if (type == 0 && numbersOf(value).size() > 1)
		return Kind::Vector;
	return Kind::Text;
}

// Writes down what the editors were built from, so that `configure` can compare two trees as
// strings. Values are left out, but they count through `kindOf`: when a value of 5 bounded by 0
// and 10 becomes 500, its kind turns from ranged to text and the shapes differ.
std::string PropertiesWidget::shape(const Properties& block)
{
	std::string out = block.name() + "{";
	for (const std::string& key : block.paramNames())
	{
		out += key + ":" + std::to_string(static_cast<int>(kindOf(block, key))) + ":" + std::to_string(block.paramType(key));
		for (const auto& [name, text] : block.paramAttributes(key))
			out += "," + name + "=" + text;
		// The count decides how many fields are made, so going from "0 1 0" to "0 1" needs a
		// rebuild.
		if (kindOf(block, key) == Kind::Vector || kindOf(block, key) == Kind::Color)
			out += "#" + std::to_string(numbersOf(block.paramText(key).value_or(std::string())).size());
		out += ";";
	}
	for (const auto& [name, text] : block.attributes())
		out += "@" + name + "=" + text;
	for (const Properties* sub : block.subPropertiesAll())
		out += shape(*sub);
	return out + "}";
}

void PropertiesWidget::configure(const Properties* properties)
{
	// A null pointer stands for an empty tree. The copy also allows `properties` to point into
	// `m_tree`, which is overwritten below.
	const Properties incoming = properties ? *properties : Properties();
	// Has to be worked out while `m_tree` still holds the former tree. Keeping the editors when
	// nothing but values changed leaves the focus where it is.
	const bool sameShape = m_content && !m_rebuildDue && shape(incoming) == shape(m_tree);
	m_tree = incoming;
	if (sameShape)
		showValues();
	else
		rebuild();
}

void PropertiesWidget::configuration(Properties* properties) const
{
	if (properties)
		properties->copyFrom(m_tree);
}

void PropertiesWidget::setSplitCamelCase(bool split)
{
	if (split == m_splitCamelCase)
		return;
	m_splitCamelCase = split;
	rebuild();
}

// Puts a widget in the place of the top-level block or parameter of that name and makes it a child
// of the panel. The configurable is kept as a plain pointer and not owned, so it has to live as
// long as its entry. Calling this again for the same name replaces the connection, so one change
// is not reported twice.
void PropertiesWidget::setCustomWidget(const std::string& name, QWidget* widget, Configurable* configurable)
{
	if (name.empty() || !widget || !configurable)
		return;
	widget->setParent(this);
	widget->hide();
	Custom& custom = m_custom[name];
	if (custom.connection)
		custom.connection->disconnect();
	// A widget put in the place of another replaces it: the old one would stay a hidden child.
	if (custom.widget && custom.widget != widget)
		custom.widget->deleteLater();
	else if (custom.widget == widget)
		disconnect(widget, &QObject::destroyed, this, nullptr);
	custom.widget = widget;
	custom.configurable = configurable;
	custom.connection = configurable->signalParametersChanged.connect([this, name] { customEdited(name); });
	// Whoever made the widget may delete it (often it is the configurable itself): the place
	// then has no custom widget, and its block gets editors at the next build.
	connect(widget, &QObject::destroyed, this, [this, name](QObject* gone) { forgetCustom(name, gone); });
	rebuild();
}

void PropertiesWidget::forgetCustom(const std::string& name, const QObject* gone)
{
	// A replaced widget is destroyed later, when its successor already holds the name; comparing
	// the pointers keeps that late signal from removing the new entry.
	const auto found = m_custom.find(name);
	if (found == m_custom.end() || static_cast<QObject*>(found->second.widget) != gone)
		return;
	// Safe when the configurable went with the widget.
	found->second.connection->disconnect();
	m_custom.erase(found);
	// The entry must go at once, because `rebuild` uses the widget of each entry, but the build
	// itself waits. `shape` knows nothing of custom widgets, so without this flag an unchanged
	// tree would never get the missing editors.
	m_rebuildDue = true;
}

// A path joins the block names and the key with slashes, as in "camera/fov"; if siblings share a
// name, the first row wins. Hidden parameters and those with a custom widget have no row and give
// null. For a ranged row this is the spin box itself, not the holder it shares with a slider.
QWidget* PropertiesWidget::editor(const std::string& path) const
{
	for (const Row& row : m_rows)
		if (row.path == path)
			return row.editor;
	return nullptr;
}

QString PropertiesWidget::label(const std::string& path) const
{
	for (const Row& row : m_rows)
		if (row.path == path)
			return row.label ? row.label->text() : QString();
	return {};
}

// Walks down from the root by position, since sibling blocks may share a name: {1, 0} is the first
// child of the second block, and an empty list is the root. Rows keep such positions instead of
// pointers because `configure` replaces the whole tree. A position past the end gives null.
Properties* PropertiesWidget::blockAt(const std::vector<std::size_t>& indices)
{
	Properties* block = &m_tree;
	for (std::size_t index : indices)
	{
		const std::vector<Properties*> subs = block->subPropertiesAll();
		if (index >= subs.size())
			return nullptr;
		block = subs[index];
	}
	return block;
}

const Properties* PropertiesWidget::blockAt(const std::vector<std::size_t>& indices) const
{
	return const_cast<PropertiesWidget*>(this)->blockAt(indices);
}

QString PropertiesWidget::labelFor(const Properties& block, const std::string& key) const
{
	const std::map<std::string, std::string> attributes = block.paramAttributes(key);
	if (const auto found = attributes.find("label"); found != attributes.end() && !found->second.empty())
		return QString::fromStdString(found->second);
	return m_splitCamelCase ? splitAtCapitals(key) : QString::fromStdString(key);
}

void PropertiesWidget::rebuild()
{
	// Handlers of the old editors captured the former number, which lets `rowOf` tell them from
	// those of the rows about to be made under the same indices.
	++m_builds;
	m_rebuildDue = false;
	m_rows.clear();
	// Custom widgets are taken back from the old content first; left inside, they would be deleted
	// along with it.
	for (auto& [name, custom] : m_custom)
	{
		custom.widget->setParent(this);
		custom.widget->hide();
	}
	if (m_content)
	{
		// Later: this may run inside a signal of one of the old editors.
		m_content->hide();
		layout()->removeWidget(m_content);
		m_content->deleteLater();
	}
	m_content = new QWidget(this);
	auto* form = new QFormLayout(m_content);
	form->setContentsMargins(0, 0, 0, 0);
	buildBlock(form, m_tree, {}, {});
	layout()->addWidget(m_content);
	// Editors leave `makeEditor` without their values; filling them here happens under
	// `m_loading`, so it does not count as editing.
	showValues();
}

void PropertiesWidget::buildBlock(QFormLayout* layout, const Properties& block, const std::vector<std::size_t>& indices,
	const std::string& prefix)
{
	const bool top = indices.empty();
	for (const std::string& key : block.paramNames())
	{
		// No row is made for a custom widget: it gets its value from `loadCustom` and reports
		// through `customEdited`. As this test precedes the one for "hidden", a custom widget is
		// shown even for a hidden parameter.
		if (top && hasCustom(key))
		{
			QWidget* widget = m_custom[key].widget;
			widget->setParent(layout->parentWidget());
			widget->show();
			layout->addRow(labelFor(block, key), widget);
			continue;
		}
		if (isTrue(attributeOf(block, key, "hidden")))
			continue;
		Row row;
		row.path = prefix + key;
		row.block = indices;
		row.key = key;
		row.kind = kindOf(block, key);
		// Stored before the editor is made, because `makeEditor` works out the row's index from
		// its address inside `m_rows`.
		m_rows.push_back(row);
		const std::size_t index = m_rows.size() - 1;
		QWidget* field = makeEditor(m_rows[index], block);
		// Names and notes may come from files: shown as they are, never as markup.
		auto* label = new QLabel(labelFor(block, key), layout->parentWidget());
		label->setTextFormat(Qt::PlainText);
		const std::string tooltip = attributeOf(block, key, "tooltip");
		if (!tooltip.empty())
		{
			label->setToolTip(QtHelpers::plainToolTip(QString::fromStdString(tooltip)));
			field->setToolTip(QtHelpers::plainToolTip(QString::fromStdString(tooltip)));
		}
		m_rows[index].label = label;
		layout->addRow(label, field);
	}
	const std::vector<const Properties*> subs = block.subPropertiesAll();
	for (std::size_t i = 0; i < subs.size(); ++i)
	{
		const Properties& sub = *subs[i];
		if (top && hasCustom(sub.name()))
		{
			QWidget* widget = m_custom[sub.name()].widget;
			widget->setParent(layout->parentWidget());
			widget->show();
			layout->addRow(widget);
			continue;
		}
		const auto label = sub.attributes().find("label");
		QString title = label != sub.attributes().end() ? QString::fromStdString(label->second)
			: (m_splitCamelCase ? splitAtCapitals(sub.name()) : QString::fromStdString(sub.name()));
		auto* box = new QGroupBox(title, layout->parentWidget());
		box->setObjectName(QString::fromStdString("block:" + prefix + sub.name()));
		auto* inner = new QFormLayout(box);
		std::vector<std::size_t> subIndices = indices;
		// `i` also counts the blocks that a custom widget replaced, so the positions agree with
		// those `blockAt` walks through.
		subIndices.push_back(i);
		buildBlock(inner, sub, subIndices, prefix + sub.name() + "/");
		layout->addRow(box);
	}
	if (top)
		loadCustom();
}

// Makes the widget for a row, connects it and records it in `row.editor`. The widget returned is
// the one to place in the form. The two differ for a ranged row, where the editor is the spin box
// and the returned widget is the holder around it. `row` must be an element of `m_rows`.
QWidget* PropertiesWidget::makeEditor(Row& row, const Properties& block)
{
	// A first parent only: the layout that takes the editor moves it to its own widget, such as
	// the group box of a nested block.
	QWidget* parent = m_content;
	// Handlers capture the index and not the row's address, since rows added later can move the
	// vector's storage.
	const std::size_t index = static_cast<std::size_t>(&row - m_rows.data());
	const std::size_t build = m_builds;
	const std::string& key = row.key;
	const QString objectName = QString::fromStdString("parameter:" + row.path);
	switch (row.kind)
	{
	case Kind::Bool:
	{
		auto* box = new QCheckBox(parent);
		connect(box, &QCheckBox::toggled, this, [this, index, build](bool on) {
			if (const Row* live = rowOf(index, build))
				edited(*live, on ? "true" : "false");
		});
		row.editor = box;
		break;
	}
	case Kind::Enumeration:
	case Kind::Choice:
	{
		auto* combo = new QComboBox(parent);
		for (const std::string& name : splitValueNames(attributeOf(block, key, "values")))
			combo->addItem(QString::fromStdString(name));
		// An enumeration stores the position and a choice the text: picking the second of low, mid
		// and high writes "1" for the one and "mid" for the other. A cleared selection arrives as
		// item -1 and writes nothing.
		const bool byIndex = row.kind == Kind::Enumeration;
		connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, index, build, combo, byIndex](int item) {
			const Row* live = rowOf(index, build);
			if (live && item >= 0)
				edited(*live, byIndex ? std::to_string(item) : combo->itemText(item).toStdString());
		});
		row.editor = combo;
		break;
	}
	case Kind::Ranged:
	{
		const std::string stepText = attributeOf(block, key, "step");
		double step = 1.0;
		PropertiesText::read(stepText, step);
		const Bounds bounds = boundsOf(block, key);
		const double low = bounds.low, high = bounds.high;
		const bool integral = bounds.integral;
		auto* holder = new QWidget(parent);
		auto* line = new QHBoxLayout(holder);
		line->setContentsMargins(0, 0, 0, 0);
		QAbstractSpinBox* spin = nullptr;
		if (integral)
		{
			auto* box = new QSpinBox(holder);
			// The casts fit, since `boundsOf` keeps whole-number bounds within 2e9 either way and
			// an int reaches 2147483647.
			box->setRange(static_cast<int>(low), static_cast<int>(high));
			// A step that truncates to 0 would leave the arrows without effect, so a whole-number
			// box moves by at least 1.
			box->setSingleStep(std::max(1, static_cast<int>(step)));
			connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this,
				[this, index, build](int v) {
					if (const Row* live = rowOf(index, build))
						edited(*live, std::to_string(v));
				});
			spin = box;
		}
		else
		{
			auto* box = new RealSpinBox(holder);
			double value = 0.0;
			PropertiesText::read(block.paramText(key).value_or(std::string()), value);
			// QDoubleSpinBox rounds its bounds and value to its decimals, so these are set first.
			// A step of "0.005" with a value of 1.25 gives three; with two, a minimum of 0.001
			// would turn into 0.
			box->setDecimals(decimalsOf(stepText, value));
			box->setRange(low, high);
			box->setSingleStep(step > 0.0 ? step : 0.1);
			connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
				[this, index, build](double v) {
					if (const Row* live = rowOf(index, build))
						edited(*live, PropertiesText::write(v));
				});
			spin = box;
		}
		line->addWidget(spin);
		// Equal bounds get no slider, as `follow` would divide by their difference.
		if (isTrue(attributeOf(block, key, "withSlider")) && high > low)
		{
			auto* slider = new QSlider(Qt::Horizontal, holder);
			slider->setRange(0, sliderSteps);
			line->addWidget(slider);
			// The slider stores nothing itself: it sets the spin box, whose own signal leads to
			// `edited`. Between -1 and 1, position 250 gives -1 + 2 * 250 / 1000 = -0.5, and
			// `follow` maps -0.5 back to 250.
			connect(slider, &QSlider::valueChanged, this, [spin, low, high](int position) {
				const double v = low + (high - low) * position / sliderSteps;
				if (auto* d = qobject_cast<QDoubleSpinBox*>(spin))
					d->setValue(v);
				else if (auto* i = qobject_cast<QSpinBox*>(spin))
					i->setValue(static_cast<int>(std::lround(v)));
			});
			auto follow = [slider, low, high](double v) {
				// Without the blocker the slider would answer with its own coarser value: over 0
				// to 100, a typed 33.337 moves it to position 333, which would set the box to
				// 33.3.
				const QSignalBlocker quiet(slider);
				slider->setValue(static_cast<int>(std::lround((v - low) / (high - low) * sliderSteps)));
			};
			if (auto* d = qobject_cast<QDoubleSpinBox*>(spin))
				connect(d, QOverload<double>::of(&QDoubleSpinBox::valueChanged), slider, follow);
			else if (auto* i = qobject_cast<QSpinBox*>(spin))
				connect(i, QOverload<int>::of(&QSpinBox::valueChanged), slider, [follow](int v) { follow(v); });
		}
		row.editor = spin;
		spin->setObjectName(objectName);
		return holder;
	}
	case Kind::Color:
	case Kind::Vector:
	{
		const std::size_t count = numbersOf(block.paramText(key).value_or(std::string())).size();
		auto* holder = new QWidget(parent);
		auto* line = new QHBoxLayout(holder);
		line->setContentsMargins(0, 0, 0, 0);
		std::vector<QLineEdit*> fields;
		for (std::size_t i = 0; i < count; ++i)
		{
			auto* field = new QLineEdit(holder);
			line->addWidget(field);
			fields.push_back(field);
		}
		// Finishing any one field commits the whole list, since the tree holds it as a single
		// text. With 0, 1 and 0 stored, changing the middle field to 2 writes all three numbers
		// again.
		auto commit = [this, index, build, fields] {
			const Row* live = rowOf(index, build);
			if (!live)
				return;
			const Properties* block = blockAt(live->block);
			const std::vector<double> stored = numbersOf(block ? block->paramText(live->key).value_or("") : "");
			std::vector<double> numbers;
			for (QLineEdit* field : fields)
			{
				double number = 0.0;
				// The count so far is this field's position in `stored`. A field whose stored
				// number is already a NaN or an infinity may keep it, so its neighbours can still
				// be edited.
				const std::size_t i = numbers.size();
				// A field that is not a number, or that was given a NaN or an infinity where the
				// value held a finite number, shows the stored value again.
				if (!PropertiesText::read(field->text().toStdString(), number)
					|| (!std::isfinite(number) && (i >= stored.size() || std::isfinite(stored[i]))))
				{
					showValue(*live);
					return;
				}
				numbers.push_back(number);
			}
			edited(*live, joinNumbers(numbers));
		};
		for (QLineEdit* field : fields)
			connect(field, &QLineEdit::editingFinished, this, commit);
		if (row.kind == Kind::Color)
		{
			auto* swatch = new QToolButton(holder);
			swatch->setObjectName(QStringLiteral("swatch"));
			line->addWidget(swatch);
			connect(swatch, &QToolButton::clicked, this, [this, index, build, fields] {
				const Row* live = rowOf(index, build);
				if (!live)
					return;
				const QColor shown = unitColor(numbersOf(blockAt(live->block)->paramText(live->key).value_or("")));
				auto* dialog = new QColorDialog(this);
				// Before the colour: a dialog without the alpha channel makes the colour opaque.
				dialog->setOption(QColorDialog::ShowAlphaChannel);
				dialog->setCurrentColor(shown);
				dialog->setAttribute(Qt::WA_DeleteOnClose);
				// The dialog may outlive the editors it was opened from.
				connect(dialog, &QColorDialog::colorSelected, this, [this, index, build, fields](const QColor& color) {
					const Row* row = rowOf(index, build);
					if (!row)
						return;
					const double channels[4] = {color.redF(), color.greenF(), color.blueF(), color.alphaF()};
					// Writes as many channels as there are fields, up to four: a colour of three
					// numbers stays at three, and the alpha picked in the dialog is dropped.
					std::vector<double> numbers(channels, channels + std::min<std::size_t>(4, fields.size()));
					const QPointer<PropertiesWidget> alive(this);
					edited(*row, joinNumbers(numbers));
					// Whoever heard of the edit may have loaded another tree, or deleted the panel.
					if (!alive)
						return;
					// `edited` changes the tree but not the widgets, so the fields and the swatch
					// are shown anew. The row is looked up again because the earlier pointer may
					// have gone with a rebuild.
					if (const Row* still = rowOf(index, build))
						showValue(*still);
				});
				// Returns at once without waiting for the user; the choice arrives later through
				// `colorSelected`.
				dialog->open();
			});
		}
		row.editor = holder;
		break;
	}
	case Kind::Text:
	{
		auto* field = new QLineEdit(parent);
		connect(field, &QLineEdit::editingFinished, this, [this, index, build, field] {
			if (const Row* live = rowOf(index, build))
				edited(*live, field->text().toStdString());
		});
		row.editor = field;
		break;
	}
	}
	row.editor->setObjectName(objectName);
	return row.editor;
}

void PropertiesWidget::showValues()
{
	for (const Row& row : m_rows)
		showValue(row);
	loadCustom();
}

void PropertiesWidget::showValue(const Row& row)
{
	const Properties* block = blockAt(row.block);
	if (!block || !row.editor)
		return;
	// The former state is restored at the end, not simply cleared, so that showing one value
	// within a larger load does not end that load early.
	const bool wasLoading = m_loading;
	m_loading = true;
	const std::string value = block->paramText(row.key).value_or(std::string());
	switch (row.kind)
	{
	case Kind::Bool:
		static_cast<QCheckBox*>(row.editor)->setChecked(isTrue(value));
		break;
	case Kind::Enumeration:
	{
		long long item = -1;
		PropertiesText::read(value, item);
		auto* combo = static_cast<QComboBox*>(row.editor);
		// An index naming no entry shows none, rather than the one it would wrap onto as an int.
		combo->setCurrentIndex(item >= 0 && item < combo->count() ? static_cast<int>(item) : -1);
		break;
	}
	case Kind::Choice:
	{
		auto* combo = static_cast<QComboBox*>(row.editor);
		int item = combo->findText(QString::fromStdString(value));
		if (item < 0)
		{
			// A value outside the list is kept and shown as it is.
			combo->addItem(QString::fromStdString(value));
			item = combo->count() - 1;
		}
		combo->setCurrentIndex(item);
		break;
	}
	case Kind::Ranged:
	{
		double number = 0.0;
		PropertiesText::read(value, number);
		if (auto* d = qobject_cast<QDoubleSpinBox*>(row.editor))
		{
			// A box rounds to its decimals: a value set elsewhere with more shows them all.
			if (const int needed = decimalsFor(number); needed > d->decimals())
				d->setDecimals(needed);
			// Setting the value the box holds would rewrite a text being typed ("12" to "12.00"),
			// and the next key would land in the rewritten text.
			if (d->value() != number)
				d->setValue(number);
		}
		else if (auto* i = qobject_cast<QSpinBox*>(row.editor))
			i->setValue(static_cast<int>(std::lround(number)));
		break;
	}
	case Kind::Color:
	case Kind::Vector:
	{
		const std::vector<double> numbers = numbersOf(value);
		// Children are listed in the order they were created, which is the order of the numbers.
		const QList<QLineEdit*> fields = row.editor->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
		for (int i = 0; i < fields.size() && i < static_cast<int>(numbers.size()); ++i)
			fields[i]->setText(QString::fromStdString(PropertiesText::write(numbers[static_cast<std::size_t>(i)])));
		if (row.kind == Kind::Color && numbers.size() >= 3)
			if (auto* swatch = row.editor->findChild<QToolButton*>(QStringLiteral("swatch")))
			{
				// `name()` has the form "#rrggbb" and leaves out the alpha: 1 0 0 0.5 paints the
				// swatch "#ff0000". Clamping in `unitColor` affects this display alone, not the
				// stored numbers.
				swatch->setStyleSheet(QStringLiteral("background-color: %1;").arg(unitColor(numbers).name()));
			}
		break;
	}
	case Kind::Text:
		static_cast<QLineEdit*>(row.editor)->setText(QString::fromStdString(value));
		break;
	}
	m_loading = wasLoading;
}

// Takes an editor's text into the tree and announces it. Line edits also report when they merely
// lose the focus, so without the comparison a walk through the form with the tab key would
// announce changes that never happened.
void PropertiesWidget::edited(const Row& row, const std::string& text)
{
	if (m_loading)
		return;
	Properties* block = blockAt(row.block);
	if (!block || block->paramText(row.key) == std::optional<std::string>(text))
		return;
	block->setParamText(row.key, text);
	// Comes last, because a receiver may load another tree or delete the panel, and `row` would be
	// gone with it.
	announce(row.path);
}

void PropertiesWidget::loadCustom()
{
	const bool wasLoading = m_loading;
	// Configuring may make a configurable signal a change, which `customEdited` would otherwise
	// write back and announce as if the user had made it.
	m_loading = true;
	for (auto& entry : m_custom)
	{
		const std::string& name = entry.first;
		Configurable* configurable = entry.second.configurable;
		if (const Properties* sub = m_tree.subProperties(name))
			configurable->configure(sub);
		else if (m_tree.hasParam(name))
		{
			Properties single;
			// A custom widget that stands for one parameter is given that parameter alone, not its
			// neighbours. A name found neither as a block nor as a parameter leaves the
			// configurable as it is.
			single.copyFrom(m_tree, Properties::CopyAll, [&name](const std::string& n) { return n == name; });
			configurable->configure(&single);
		}
	}
	m_loading = wasLoading;
}

void PropertiesWidget::customEdited(const std::string& name)
{
	if (m_loading)
		return;
	Properties written;
	m_custom[name].configurable->configuration(&written);
	if (Properties* sub = m_tree.subProperties(name))
	{
		// The block in the tree keeps its own name and attributes. With those of the configurable,
		// it might lose its "label" or no longer be found under `name` the next time.
		written.setName(name);
		written.setAttributes(sub->attributes());
		*sub = written;
	}
	else if (written.hasParam(name))
		m_tree.setParamText(name, written.paramText(name).value_or(std::string()));
	else
		return;
	announce(name);
}

void PropertiesWidget::announce(const std::string& path)
{
	// A receiver may delete the panel.
	const QPointer<PropertiesWidget> alive(this);
	// Counts nested announcements, as a receiver may cause another edit; the destructor checks it
	// to learn whether the panel is being deleted from inside one.
	++m_announcing;
	// `path` may refer to a string inside a row that a receiver destroys, so it is converted
	// before the signal goes out and not used afterwards.
	emit parameterChanged(QString::fromStdString(path));
	if (alive)
		signalParametersChanged.emitSignal();
	// The second signal can delete the panel just as the first can, so the check is repeated
	// before the member is touched.
	if (alive)
		--m_announcing;
}
}
