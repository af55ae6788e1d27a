#include "anatomy/display/ASCDisplayOptions.h"

#include "anatomy/display/DefaultStyleSheets.h"
#include "anatomy/structures/GenericASC.h"
#include "host/core/Log.h"
#include "host/lib/data/DataComponentList.h"

#include <fmt/format.h>

#include <cmath>
#include <typeinfo>
#include <utility>

namespace Kestrion
{
using AnatomyPlugin::StyleSheet;

namespace
{
// Every new collection carries default display options; the structures, below this folder,
// cannot name them, so the collection asks this installer, set when the module loads.
const bool g_installed = [] {
	GenericASC::setComponentInstaller([](DataComponentList& components) {
		if (!components.get<ASCDisplayOptions>())
			components.add(std::make_unique<ASCDisplayOptions>());
	});
	return true;
}();
}

ASCDisplayOptions::ASCDisplayOptions()
{
	initDefaultStyles();
	setLabelsAndAttributes();
	connectRuleSync();
	// The default "Graphs" rule shows the circles while "graphRenderMode" defaults to CurveEdges;
	// taking the parameters from the sheets now keeps every copy and reload of a new component
	// from turning the circles off.
	syncParametersFromStyleSheets();
}

ASCDisplayOptions::ASCDisplayOptions(const ASCDisplayOptions& other)
	: ASCDisplayOptions()
{
	*this = other;
}

ASCDisplayOptions& ASCDisplayOptions::operator=(const ASCDisplayOptions& other)
{
	configureFrom(other);
	return *this;
}

ASCDisplayOptions::~ASCDisplayOptions()
{
	// No handler may run on a half-destroyed component.
	m_ruleSyncReceiver.disconnectFromAllSignals();
	SignalReceiver::disconnectFromAllSignals();
}

bool ASCDisplayOptions::operator==(const ASCDisplayOptions& other) const
{
	return showPlanes.value() == other.showPlanes.value() && meshRenderMode.value() == other.meshRenderMode.value()
		&& showImages.value() == other.showImages.value() && showSplines.value() == other.showSplines.value()
		&& showPointclouds.value() == other.showPointclouds.value()
		&& pointcloudMaterialMode.value() == other.pointcloudMaterialMode.value()
		&& meshMaterialMode.value() == other.meshMaterialMode.value() && meshAlpha.value() == other.meshAlpha.value()
		&& drawMeshCrossSections.value() == other.drawMeshCrossSections.value()
		&& graphRenderMode.value() == other.graphRenderMode.value();
}

std::string ASCDisplayOptions::id() const
{
	return "ASCDisplayOptions";
}

bool ASCDisplayOptions::assign(const DataComponentBase& other)
{
	if (typeid(other) != typeid(ASCDisplayOptions))
	{
		Log::logf(Log::Error, "AnatomyPlugin.ASCDisplayOptions",
			"Cannot assign data component '{}' to '{}': the types differ.", other.id(), id());
		return false;
	}
	*this = static_cast<const ASCDisplayOptions&>(other);
	return true;
}

bool ASCDisplayOptions::equals(const DataComponentBase& other) const
{
	const auto* options = dynamic_cast<const ASCDisplayOptions*>(&other);
	return options && *this == *options;
}

void ASCDisplayOptions::configure(const Properties* properties)
{
	if (properties)
	{
		// Receivers of the sheets' or a parameter's change may delete these options with their
		// collection: the configuration ends there, without touching them again.
		const DestructionWatch watch(m_destruction);
		const bool wasBlocked = signalParametersChanged.setBlocked(true);
		// Without a "StyleSheets" block the list would configure itself empty.
		if (properties->subProperties(m_styleSheets.name()))
			m_styleSheets.configure(properties);
		if (watch.destroyed())
			return;
		// Enumeration parameters refuse values outside their enumeration themselves.
		for (ParameterBase* parameter : parameters())
		{
			if (parameter != &m_styleSheets)
				parameter->configure(properties);
			if (watch.destroyed())
				return;
		}
		signalParametersChanged.setBlocked(wasBlocked);
	}
	signalParametersChanged.emitSignal();
}

void ASCDisplayOptions::configuration(Properties* properties) const
{
	if (!properties)
		return;
	Configurable::configuration(properties);
	properties->setParam("version", std::string("1.0"));
	properties->setParamAttributes("version", std::map<std::string, std::string>{{"hidden", "true"}});
}

void ASCDisplayOptions::addStyleSheet(StyleSheet sheet)
{
	m_styleSheets.append(std::move(sheet));
}

StyleSheet* ASCDisplayOptions::getOrAppendStyleSheet(const std::string& name)
{
	if (StyleSheet* sheet = sheetNamed(name))
		return sheet;
	// The append is announced: a receiver may change the list or delete these options.
	const DestructionWatch watch(m_destruction);
	addStyleSheet(StyleSheet(name));
	return watch.destroyed() ? nullptr : sheetNamed(name);
}

StyleSheet* ASCDisplayOptions::sheetNamed(const std::string& name)
{
	// The list hands out its elements for editing by index only; the search is the const one.
	const StyleSheet* found = findStyleSheet(name);
	if (!found)
		return nullptr;
	const std::size_t index = static_cast<std::size_t>(found - m_styleSheets.elements().data());
	return &m_styleSheets[index];
}

void ASCDisplayOptions::writeRule(const std::string& sheetName, const AnatomyPlugin::Selector& selector, const std::function<void(Properties&)>& setter)
{
	if (StyleSheet* present = sheetNamed(sheetName))
	{
		present->appendOrModify(selector, setter);
		return;
	}
	StyleSheet sheet(sheetName);
	sheet.appendOrModify(selector, setter);
	addStyleSheet(std::move(sheet));
}

void ASCDisplayOptions::removeStyleSheetsByName(const std::string& name)
{
	// Each removal is announced on its own; a listener may change the list in between, so the
	// next sheet is searched afresh, for at most as many passes as there were sheets. One that
	// deletes the options (with their collection) ends the removal.
	const DestructionWatch watch(m_destruction);
	const std::size_t passes = m_styleSheets.size();
	for (std::size_t pass = 0; pass < passes && !watch.destroyed(); ++pass)
	{
		std::size_t index = 0;
		while (index < m_styleSheets.size() && m_styleSheets[index].name.value() != name)
			++index;
		if (index == m_styleSheets.size())
			return;
		m_styleSheets.erase(index);
	}
}

const StyleSheet* ASCDisplayOptions::findStyleSheet(const std::string& name) const
{
	for (const StyleSheet& sheet : m_styleSheets)
		if (sheet.name.value() == name)
			return &sheet;
	return nullptr;
}

void ASCDisplayOptions::initDefaultStyles()
{
	for (StyleSheet& sheet : AnatomyPlugin::defaultStyleSheets())
		addStyleSheet(std::move(sheet));
}

void ASCDisplayOptions::setLabelsAndAttributes()
{
	constexpr std::uint32_t enumeration = PropertiesDetail::Enumeration;
	meshRenderMode.setLabel("Mesh render mode");
	meshRenderMode.setAttribute("values", "Surface, Surface and Wireframe, Wireframe, Intersection");
	meshRenderMode.setType(enumeration);
	meshMaterialMode.setLabel("Mesh material mode");
	meshMaterialMode.setAttribute("values", "Uniform, Color, Texture, Shader, Face Label, Vertex Label");
	meshMaterialMode.setType(enumeration);
	drawMeshCrossSections.setLabel("Draw mesh cross sections");
	meshAlpha.setLabel("Default alpha");
	meshAlpha.setAttribute("min", fmt::format("{:f}", 0.0));
	meshAlpha.setAttribute("max", fmt::format("{:f}", 1.0));
	meshAlpha.setAttribute("step", "0.1");
	showImages.setLabel("Show images");
	showImages.setAttribute("values", "None, Focus, All, Other");
	showImages.setType(enumeration);
	showSplines.setLabel("Show splines");
	showPointclouds.setLabel("Show point clouds");
	pointcloudMaterialMode.setLabel("Point cloud material mode");
	// In the order of the enumeration's values, so that the panel names each value rightly.
	pointcloudMaterialMode.setAttribute("values", "Uniform, Texture, Color, Label");
	pointcloudMaterialMode.setType(enumeration);
	showPlanes.setLabel("Show planes");
	graphRenderMode.setLabel("Graph render mode");
	graphRenderMode.setAttribute("values", "None, CurveEdges, DiameterEdges, Other");
	graphRenderMode.setType(enumeration);
}

void ASCDisplayOptions::connectRuleSync()
{
	const SignalReceiver* sync = &m_ruleSyncReceiver;
	meshRenderMode.signalValueChanged.connect(sync, [this] { writeMeshRenderMode(); });
	meshMaterialMode.signalValueChanged.connect(sync, [this] { writeMeshMaterialMode(); });
	drawMeshCrossSections.signalValueChanged.connect(sync, [this] { writeDrawMeshCrossSections(); });
	meshAlpha.signalValueChanged.connect(sync, [this] { writeMeshAlpha(); });
	showLabels.signalValueChanged.connect(sync, [this] { writeShowLabels(); });
	showDebugLabels.signalValueChanged.connect(sync, [this] { writeShowDebugLabels(); });
	showImages.signalValueChanged.connect(sync, [this] { writeShowImages(); });
	showPlanes.signalValueChanged.connect(sync, [this] { writeShowPlanes(); });
	// These four are not silenced by the sync: when it changes them they write their value back,
	// which brings a "material_mode" of other letter case to lower case.
	const SignalReceiver* self = this;
	showSplines.signalValueChanged.connect(self, [this] { writeShowSplines(); });
	showPointclouds.signalValueChanged.connect(self, [this] { writeShowPointclouds(); });
	pointcloudMaterialMode.signalValueChanged.connect(self, [this] { writePointcloudMaterialMode(); });
	graphRenderMode.signalValueChanged.connect(self, [this] { writeGraphRenderMode(); });
	m_styleSheets.signalValueChanged.connect(sync, [this] { syncParametersFromStyleSheets(); });
}
}
