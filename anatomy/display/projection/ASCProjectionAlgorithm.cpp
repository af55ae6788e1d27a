#include "anatomy/display/projection/ASCProjectionAlgorithm.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/CarriedDisplayOptions.h"
#include "anatomy/display/Selector.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/SignalBlocker.h"
#include "host/core/SignalConnection.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/DataList.h"
#include "host/lib/image/SharedImageSet.h"

namespace Kestrion
{
const char* const ASCProjectionAlgorithm::styleSheetName = "ASCProjection visibility hidden";

ASCProjectionAlgorithm::ASCProjectionAlgorithm(AnatomicalStructureCollection* asc, SharedImageSet* coneBeamData)
	: m_asc(asc)
	, m_coneBeamData(coneBeamData)
{
	if (m_asc)
		m_asc->signalDeleted.connect(this, [this](const Data*) { m_asc = nullptr; });
	if (m_coneBeamData)
		m_coneBeamData->signalDeleted.connect(this, [this](const Data*) { m_coneBeamData = nullptr; });
	p_visible.setDescription("Show the structures projected into the X-ray views");
	p_visible.signalValueChanged.connect(this, [this] { applyVisibility(); });
	p_visible.signalValueChanged.emitSignal();
}

ASCProjectionAlgorithm::~ASCProjectionAlgorithm()
{
	// A receiver of options made here may take them out again or delete the collection.
	if (ASCDisplayOptions* options = m_asc ? carriedDisplayOptions(*m_asc) : nullptr)
		options->removeStyleSheetsByName(styleSheetName);
	disconnectFromAllSignals();
}

bool ASCProjectionAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	if (collections.size() != 1 || !collections.front())
		return false;
	SharedImageSet* xray = data.getImage(Data::UnknownKind, Data::XRayModality);
	if (!xray || data.size() != 2)
		return false;
	if (out)
		*out = new ASCProjectionAlgorithm(collections.front(), xray);
	return true;
}

void ASCProjectionAlgorithm::configure(const Properties* properties)
{
	// The sheet is switched after the settings are read: a listener to the sheets may delete the
	// collection, and the host then closes this projection, which must not be in the middle of
	// reading its settings.
	bool changed = false;
	{
		const SignalBlocker quiet(p_visible.signalValueChanged, *this);
		const auto watched = p_visible.signalValueChanged.connect([&changed] { changed = true; });
		Algorithm::configure(properties);
		watched->disconnect();
	}
	if (changed)
		applyVisibility();
}

void ASCProjectionAlgorithm::compute()
{
	// Nothing happens without the controller, so no status: a run must not pass for a projection.
}

void ASCProjectionAlgorithm::applyVisibility()
{
	if (!m_asc)
		return;
	ASCDisplayOptions* const carried = carriedDisplayOptions(*m_asc);
	if (!carried)
		return;
	ASCDisplayOptions& options = *carried;
	const auto hide = [](Properties& declarations) { declarations.setParam("visibility", false); };
	// Each sheet change is announced once, after the last edit: a receiver may delete the
	// collection, and the sheet with it.
	if (!options.findStyleSheet(styleSheetName))
	{
		AnatomyPlugin::StyleSheet sheet(styleSheetName);
		sheet.appendOrModify(AnatomyPlugin::Selector::parse("*:projective"), hide);
		sheet.enabled = !p_visible.value();
		options.addStyleSheet(std::move(sheet));
		return;
	}
	// The rule and the switch reach listeners of their own, which may delete the collection (and
	// have the host close this projection) or take the sheet out: each later step goes to the
	// sheet the collection carries then, if any.
	const DestructionWatch watch(m_destruction);
	const auto carriedSheet = [&]() -> AnatomyPlugin::StyleSheet* {
		ASCDisplayOptions* now = !watch.destroyed() && m_asc ? m_asc->components().get<ASCDisplayOptions>() : nullptr;
		return now && now->findStyleSheet(styleSheetName) ? now->getOrAppendStyleSheet(styleSheetName) : nullptr;
	};
	AnatomyPlugin::StyleSheet& sheet = *options.getOrAppendStyleSheet(styleSheetName);
	{
		const SignalBlocker once(sheet.signalParametersChanged);
		sheet.appendOrModify(AnatomyPlugin::Selector::parse("*:projective"), hide);
		if (AnatomyPlugin::StyleSheet* now = carriedSheet())
			now->enabled = !p_visible.value();
	}
	if (AnatomyPlugin::StyleSheet* now = carriedSheet())
		now->signalParametersChanged.emitSignal();
}
}
