#include "anatomy/display/CompareASCAlgorithm.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/CarriedDisplayOptions.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/SignalBlocker.h"
#include "host/core/SignalConnection.h"
#include "host/lib/data/DataComponentList.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

namespace Kestrion
{
namespace
{
const char* const category = "AnatomyPlugin.CompareASCAlgorithm";
const char* const sheetName = "CompareASCAlgorithm";
const char* const colourRefusal = "Ignoring a colour that is not four numbers";

void writeSheet(AnatomicalStructureCollection* collection, const Eigen::Vector4d& color, double fadeShare)
{
	if (!collection)
		return;
	// A receiver of options made here may take them out again or delete the collection.
	ASCDisplayOptions* options = carriedDisplayOptions(*collection);
	if (!options)
		return;
	using AnatomyPlugin::operator""_sel;
	options->writeRule(sheetName, *"*"_sel, [&](Properties& declarations) {
		declarations.setParam("allow_object_attributes_override", std::string("false"));
		declarations.setParam("color", color);
		declarations.setParam("alpha", CompareASCAlgorithm::alphaText(fadeShare));
	});
}

void removeSheet(AnatomicalStructureCollection* collection)
{
	if (!collection)
		return;
	if (ASCDisplayOptions* options = carriedDisplayOptions(*collection))
		options->removeStyleSheetsByName(sheetName);
}
}

CompareASCAlgorithm::CompareASCAlgorithm(AnatomicalStructureCollection* first, AnatomicalStructureCollection* second)
	: m_first(first)
	, m_second(second)
{
	blending.setAttribute("withSlider", "true");
	blending.setAttribute("step", "0.01");
	blending.setAttribute("min", "0.0");
	blending.setAttribute("max", "1.0");
	blending.setRange(ParameterRange<double>::closed(0.0, 1.0));
	firstColor.setAttribute("type", "reduced");
	firstColor.setType(7);
	secondColor.setAttribute("type", "reduced");
	secondColor.setType(7);
	blending.setDescription("Fades from the first collection (0) to the second (1)");
	firstColor.setDescription("Colour of the first collection: red, green, blue and alpha from 0 to 1");
	secondColor.setDescription("Colour of the second collection: red, green, blue and alpha from 0 to 1");
	// The host may delete either collection while the comparison is open.
	for (AnatomicalStructureCollection** collection : {&m_first, &m_second})
		if (*collection)
			(*collection)->Data::signalDeleted.connect(this, [collection](const Data*) { *collection = nullptr; });
	for (Parameter<Eigen::Vector4d>* color : {&firstColor, &secondColor})
		color->signalValueChanged.connect(this, [this] { updateStyleSheets(); });
	blending.signalValueChanged.connect(this, [this] { updateStyleSheets(); });
	updateStyleSheets();
}

CompareASCAlgorithm::~CompareASCAlgorithm()
{
	removeSheet(m_first);
	removeSheet(m_second);
	disconnectFromAllSignals();
}

bool CompareASCAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	if (collections.size() != 2 || data.size() != 2)
		return false;
	if (out)
		*out = new CompareASCAlgorithm(collections[0], collections[1]);
	return true;
}

void CompareASCAlgorithm::configure(const Properties* properties)
{
	if (!properties)
		return Algorithm::configure(properties);
	Properties adjusted(*properties);
	// A colour with a component that is no number would reach every drawn element: the colour
	// it had stays.
	for (const char* name : {"firstColor", "secondColor"})
	{
		Eigen::Vector4d colour;
		if (adjusted.param(name, colour) && !colour.allFinite())
		{
			Log::log(Log::Warning, category, colourRefusal);
			adjusted.removeParam(name);
		}
	}
	double value = 0.0;
	if (adjusted.param("blending", value) && !(value >= 0.0 && value <= 1.0))
	{
		if (std::isnan(value))
		{
			Log::log(Log::Warning, category, "Ignoring a blending that is not a number");
			adjusted.removeParam("blending");
		}
		else
			adjusted.setParam("blending", std::clamp(value, 0.0, 1.0));
	}
	// The sheets are rewritten once, after every setting is read: a listener to a sheet may delete
	// a collection, and the host then closes this comparison, which must not be in the middle of
	// reading its settings.
	bool changed = false;
	{
		const SignalBlocker quietBlending(blending.signalValueChanged, *this);
		const SignalBlocker quietFirst(firstColor.signalValueChanged, *this);
		const SignalBlocker quietSecond(secondColor.signalValueChanged, *this);
		std::vector<std::shared_ptr<SignalConnection>> watched;
		for (const auto* signal : {&blending.signalValueChanged, &firstColor.signalValueChanged, &secondColor.signalValueChanged})
			watched.push_back(signal->connect([&changed] { changed = true; }));
		Algorithm::configure(&adjusted);
		for (const auto& connection : watched)
			connection->disconnect();
	}
	if (changed)
		updateStyleSheets();
}

void CompareASCAlgorithm::updateStyleSheets()
{
	// A value set directly on the parameter gets the same treatment as one through `configure`.
	const double b = blending.value();
	if (std::isnan(b))
	{
		Log::log(Log::Warning, category, "Ignoring a blending that is not a number");
		return;
	}
	const double clamped = std::clamp(b, 0.0, 1.0);
	// The collections are read as each is written: a listener to the first sheet may delete the
	// second collection, which its deletion signal then lets go, and the host then closes this
	// comparison, which ends the rewrite.
	const DestructionWatch watch(m_destruction);
	for (const auto& [collection, colour, share] : {std::tuple(&m_first, firstColor.value(), clamped),
			 std::tuple(&m_second, secondColor.value(), 1.0 - clamped)})
	{
		if (watch.destroyed())
			return;
		if (!colour.allFinite())
			Log::log(Log::Warning, category, colourRefusal);
		else
			writeSheet(*collection, colour, share);
	}
}

std::string CompareASCAlgorithm::alphaText(double share)
{
	return fmt::format("-{:f}%", share * 100.0);
}
}
