#include "host/app/Commands.h"
#include "host/app/DataFiles.h"
#include "host/app/ModuleLoading.h"
#include "host/core/Log.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/Selectable.h"
#include "host/lib/display/DataDisplayHandlerFactory.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/io/PngFile.h"

#include <charconv>
#include <memory>

namespace Kestrion::App
{
namespace
{
const char* const renderCategory = "App.RenderCommand";
constexpr int maxRenderSide = 8192;

std::optional<int> parseInt(const std::string& text)
{
	int value = 0;
	const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
	if (error != std::errc() || end != text.data() + text.size())
		return std::nullopt;
	return value;
}

/// "WxH", each side 1 to 8192.
std::optional<Eigen::Vector2i> parseSize(const std::string& text)
{
	const std::size_t x = text.find('x');
	if (x == std::string::npos)
		return std::nullopt;
	const std::optional<int> width = parseInt(text.substr(0, x));
	const std::optional<int> height = parseInt(text.substr(x + 1));
	if (!width || !height || *width < 1 || *height < 1 || *width > maxRenderSide || *height > maxRenderSide)
		return std::nullopt;
	return Eigen::Vector2i(*width, *height);
}

std::unique_ptr<GlView> makeView(const std::string& kind, const Geometry::AlignedBox& box, const Eigen::Vector2i& size)
{
	const Eigen::Vector3d centre = box.isValid() ? box.center() : Eigen::Vector3d::Zero();
	// Fits the whole scene whichever way it is seen, with a margin.
	const double extent = box.isValid() ? std::max(box.extent().norm(), 1.0) : 100.0;
	if (kind == "3d")
	{
		auto view = std::make_unique<GlVolumeView>();
		view->setSize(size.x(), size.y());
		view->setCamera(centre, Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), 1.1 * extent, 2.2 * extent);
		return view;
	}
	const std::pair<const char*, GlSlice::Orientation> slices[] = {
		{"axial", GlSlice::Orientation::Axial}, {"coronal", GlSlice::Orientation::Coronal}, {"sagittal", GlSlice::Orientation::Sagittal}};
	for (const auto& [name, orientation] : slices)
		if (kind == name)
		{
			auto view = std::make_unique<GlSliceView>(true);
			view->setSize(size.x(), size.y());
			view->slice().setOrientation(orientation, centre, 1.1 * extent);
			return view;
		}
	return nullptr;
}
}

int renderCommand(const CommandLine& line)
{
	if (line.positional.size() != 1 || !line.output)
	{
		Log::log(Log::Error, renderCategory, "render needs exactly one file and --output");
		return ExitUsage;
	}
	const std::string kind = line.option("view").value_or("3d");
	const std::optional<Eigen::Vector2i> size = parseSize(line.option("size").value_or("512x512"));
	if (!size)
	{
		Log::log(Log::Error, renderCategory, "--size needs WxH with each side from 1 to 8192, got '" + line.option("size").value_or("") + "'");
		return ExitUsage;
	}
	std::optional<int> focus;
	if (const std::optional<std::string> text = line.option("focus"))
		if (!(focus = parseInt(*text)) || *focus < -1)
		{
			Log::log(Log::Error, renderCategory, "--focus needs a structure index (or -1 for none), got '" + *text + "'");
			return ExitUsage;
		}
	if (kind != "3d" && kind != "axial" && kind != "coronal" && kind != "sagittal")
	{
		Log::log(Log::Error, renderCategory, "--view needs 3d, axial, coronal or sagittal, got '" + kind + "'");
		return ExitUsage;
	}

	ApplicationController application;
	const std::unique_ptr<LoadedPlugin> module = loadModule(line, application);
	if (!module)
		return ExitModule;
	OwningDataList data;
	if (!readInputs(line.positional, data))
		return ExitInput;

	Geometry::AlignedBox box;
	for (std::size_t i = 0; i < data.size(); ++i)
		box.addBox(data.get(i)->bounds());
	const std::unique_ptr<GlView> view = makeView(kind, box, *size);

	// Declared after the data and the view: the handlers leave the view before either goes.
	std::vector<std::unique_ptr<DataDisplayHandler>> handlers;
	for (const std::string& name : DataDisplayHandlerFactory::names())
		if (auto handler = DataDisplayHandlerFactory::create(name))
			handlers.push_back(std::move(handler));
	int shown = 0;
	for (std::size_t i = 0; i < data.size(); ++i)
	{
		Data& item = *data.get(i);
		if (focus)
			if (auto* selectable = dynamic_cast<Selectable*>(&item))
			{
				if (*focus >= selectable->size())
				{
					Log::logf(Log::Error, renderCategory, "--focus {} is out of range: '{}' has {} structures", *focus, item.name(),
						selectable->size());
					return ExitUsage;
				}
				selectable->setFocus(*focus);
			}
		for (const auto& handler : handlers)
			if (handler->handlesType(item))
			{
				handler->show(item, *view);
				++shown;
				break;
			}
	}
	if (shown == 0)
	{
		Log::log(Log::Error, renderCategory, "Nothing to render: no display handler shows the data of '" + line.positional.front() + "'");
		return ExitInput;
	}
	const std::vector<std::uint8_t> pixels = view->render();
	if (pixels.empty())
	{
		Log::log(Log::Error, renderCategory, "Failed to render: no OpenGL context");
		return ExitAlgorithmFailed;
	}
	if (!PngFile::write(*line.output, size->x(), size->y(), pixels))
		return ExitOutput;
	for (const auto& handler : handlers)
		handler->onViewDeleted(*view);
	return ExitSuccess;
}
}
