// kestrion snapshot: an algorithm's controller as the desktop host would show it, on offscreen
// views, saved as pictures.
#include "host/app/AlgorithmCreation.h"
#include "host/app/AlgorithmLookup.h"
#include "host/app/AlgorithmSettings.h"
#include "host/app/DataFiles.h"
#include "host/app/ModuleLoading.h"
#include "host/app/Commands.h"
#include "host/app/DisplayCommandOptions.h"
#include "host/app/SceneViews.h"
#include "host/app/StructureFocus.h"
#include "host/core/Log.h"
#include "host/core/LoggedErrors.h"
#include "host/lib/data/DataList.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/gui/AlgorithmController.h"
#include "host/lib/gui/MainWindowBase.h"
#include "host/lib/gui/OffscreenApplication.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/PngFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageLogContext>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Kestrion::App
{
namespace
{
const char* const snapshotCategory = "App.SnapshotCommand";

void snapshotError(const std::string& text)
{
	Log::log(Log::Error, snapshotCategory, text);
}

QtMessageHandler g_qtHandler = nullptr;

/// Qt's messages but one: without a runtime folder in the environment Qt says it makes one of its
/// own, which is all a headless run needs, and the note would stand before the run's own messages.
void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
	if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
		return;
	if (g_qtHandler)
		g_qtHandler(type, context, text);
}

QApplication& application()
{
	static char name[] = "kestrion";
	if (!g_qtHandler)
		g_qtHandler = qInstallMessageHandler(&qtMessage);
	// Offscreen whatever platform the environment names: a desktop session's needs a display
	// (without one Qt aborts the program), and a remote one (vnc) would serve the panel on a port.
	qputenv("QT_QPA_PLATFORM", "offscreen");
	return offscreenApplication(name);
}

/// The first image set of the inputs whose current frame is 2D: the 2D view shows its plane.
const SharedImageSet* firstFlatImages(const DataList& data)
{
	for (SharedImageSet* images : data.getImages())
		if (const SharedImage* frame = images->get(); frame && frame->descriptor().dimensions().z() == 1)
			return images;
	return nullptr;
}

/// The views side by side, each from its top-left corner, on black.
std::vector<std::uint8_t> sideBySide(const std::vector<std::pair<Eigen::Vector2i, std::vector<std::uint8_t>>>& pictures,
	Eigen::Vector2i& size)
{
	size = Eigen::Vector2i::Zero();
	for (const auto& [pictureSize, pixels] : pictures)
		size = Eigen::Vector2i(size.x() + pictureSize.x(), std::max(size.y(), pictureSize.y()));
	std::vector<std::uint8_t> out(static_cast<std::size_t>(size.x()) * static_cast<std::size_t>(size.y()) * 4, 0);
	for (std::size_t i = 3; i < out.size(); i += 4)
		out[i] = 255;
	int left = 0;
	for (const auto& [pictureSize, pixels] : pictures)
	{
		for (int y = 0; y < pictureSize.y(); ++y)
			std::memcpy(&out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size.x()) + static_cast<std::size_t>(left)) * 4],
				&pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(pictureSize.x()) * 4],
				static_cast<std::size_t>(pictureSize.x()) * 4);
		left += pictureSize.x();
	}
	return out;
}

/// The button of that text a person can see; hidden ones (a base panel's button replaced by the
/// controller's own) are never pressed.
QAbstractButton* findButton(QWidget& widget, const std::string& text)
{
	for (QAbstractButton* button : widget.findChildren<QAbstractButton*>())
		if (button->isVisibleTo(&widget) && button->text().remove(QLatin1Char('&')).toStdString() == text)
			return button;
	return nullptr;
}
}

int snapshotCommand(const CommandLine& line)
{
	if (line.positional.empty() || !line.output)
	{
		snapshotError("snapshot needs an algorithm identifier or menu path and --output");
		return ExitUsage;
	}
	const std::optional<Eigen::Vector2i> size = parseSize(line.option("size").value_or("512x512"));
	if (!size)
	{
		snapshotError("--size needs WxH with each side from 1 to 8192, got '" + line.option("size").value_or("") + "'");
		return ExitUsage;
	}
	// The panel's picture has the panel's own size: only the views take --size.
	if (line.option("size") && !line.option("views"))
	{
		snapshotError("--size sets the size of the views that --views saves, and no --views was given: give --views or leave --size out");
		return ExitUsage;
	}
	const std::string name = line.positional.front();
	const std::vector<std::string> inputs(line.positional.begin() + 1, line.positional.end());
	if (!checkPictureOutput(*line.output, inputs, "snapshot"))
		return ExitOutput;
	if (const std::optional<std::string> viewsPath = line.option("views");
		viewsPath && (!checkPictureOutput(*viewsPath, inputs, "snapshot") || !checkSecondOutput(*viewsPath, *line.output, "--views")))
		return ExitOutput;

	QApplication& app = application();
	// The main window holds the inputs in its data model and shows them in its display (its
	// display and views go before the data they show); the module that made the data is
	// unloaded after it.
	std::unique_ptr<LoadedPlugin> module;
	MainWindowBase host;
	module = loadModule(line, host);
	if (!module)
		return ExitModule;
	const AlgorithmFactory::Descriptor* descriptor = findAlgorithm(name);
	if (!descriptor)
		return ExitUnknown;
	std::optional<int> focus;
	if (!focusOption(line, snapshotCategory, focus))
		return ExitUsage;
	OwningDataList data;
	if (!readInputs(inputs, data))
		return ExitInput;
	host.dataModel().add(std::move(data));
	const DataList list = host.dataModel().dataList();
	if (focus && !focusStructures(list, *focus, snapshotCategory))
		return ExitUsage;

	// A handler or the controller that cannot show a part (a style it cannot read) says so and goes on.
	LoggedErrors shownErrors;
	// The algorithm and its controller go first.
	Geometry::AlignedBox box;
	for (Data* item : list.getAll())
		box.addBox(item->bounds());
	DisplayWidgetMulti& display = *host.display();
	std::unique_ptr<GlView> flat;
	const SharedImageSet* flatImages = firstFlatImages(list);
	if (flatImages)
	{
		auto slice = std::make_unique<GlSliceView>(false);
		slice->setSize(size->x(), size->y());
		slice->fitImageInView(*flatImages->get());
		slice->setTitle("2D: " + flatImages->name());
		flat = std::move(slice);
	}
	else
		flat = makeView("axial", box, *size);
	InteractiveView* flatView = display.addView(std::move(flat));
	InteractiveView* volumeView = display.addView(makeView("3d", box, *size));
	display.setVisibleData(list);
	// A cut through the volume where render makes it, not through the middle of the box (which
	// may fall between two vertebrae).
	if (!flatImages)
		flatView->glView().setTitle(viewTitle("axial", cutThroughData(*flatView, *sliceAxis("axial"))));
	volumeView->glView().setTitle(viewTitle("3d", std::nullopt));
	for (InteractiveView* view : {flatView, volumeView})
		view->glView().setOrientationShown(true);

	std::unique_ptr<Algorithm> algorithm = createOnInputs(*descriptor, list, name, snapshotCategory);
	if (!algorithm)
		return ExitInput;
	if (!applySettings(*algorithm, line.params, name))
		return ExitUnknown;
	// Opened as the host opens it: the main window keeps the algorithm and its controller, and
	// closes them when their data goes.
	AlgorithmController* controller = host.openAlgorithm(std::move(algorithm));
	QWidget* widget = controller ? controller->widget() : nullptr;
	if (!widget)
	{
		snapshotError("Algorithm " + name + " has no controller to show");
		return ExitUnknown;
	}
	// A press may close the panel (and the host delete it): a panel gone is neither pressed nor pictured.
	const QPointer<QWidget> panel(widget);
	widget->adjustSize();
	app.processEvents();
	std::string closedBy;
	for (const std::string& text : optionValues(line, "click"))
	{
		if (!panel)
		{
			snapshotError("Pressing '" + closedBy + "' closed the panel: no button is left to press for '" + text + "'");
			return ExitUsage;
		}
		QAbstractButton* button = findButton(*widget, text);
		if (!button || !button->isEnabled())
		{
			snapshotError(std::string(button ? "Button is disabled: " : "No button reads '") + text + (button ? "" : "' in the controller"));
			return ExitUsage;
		}
		// A press starts work (Compute, Reset) that may fail: a picture of it is no success.
		LoggedErrors watch;
		button->click();
		app.processEvents();
		if (const std::string error = watch.stop(); !error.empty())
		{
			snapshotError("Pressing '" + text + "' logged an error: " + error);
			return ExitAlgorithmFailed;
		}
		closedBy = text;
	}
	if (!panel)
	{
		snapshotError("Pressing '" + closedBy + "' closed the panel: there is no panel left to picture");
		return ExitUsage;
	}

	widget->adjustSize();
	const QImage picture = widget->grab().toImage().convertToFormat(QImage::Format_RGBA8888);
	const auto rowBytes = static_cast<std::size_t>(picture.width()) * 4;
	std::vector<std::uint8_t> rgba(rowBytes * static_cast<std::size_t>(picture.height()));
	for (int y = 0; y < picture.height(); ++y)
		std::memcpy(rgba.data() + rowBytes * static_cast<std::size_t>(y), picture.constScanLine(y), rowBytes);
	// Every picture is drawn before any is written: a failure leaves none behind.
	const std::optional<std::string> viewsPath = line.option("views");
	std::vector<std::pair<Eigen::Vector2i, std::vector<std::uint8_t>>> pictures;
	// Views that draw none of the inputs would be pictures of their titles alone.
	const std::vector<InteractiveView*> shownViews = display.views();
	if (viewsPath && std::none_of(shownViews.begin(), shownViews.end(), [](const InteractiveView* view) { return drawsAnything(*view); }))
	{
		snapshotError("Nothing to show in the views: no display handler draws the inputs in the 2D or the 3D view; leave --views out to "
					  "save the panel alone");
		return ExitInput;
	}
	if (viewsPath)
		for (InteractiveView* view : shownViews)
		{
			std::vector<std::uint8_t> pixels = view->glView().render();
			// A part the view could not draw leaves a picture without it: judged as render judges it.
			if (const std::string failure = drawFailure(view->glView(), pixels); !failure.empty())
			{
				snapshotError("Failed to render: " + failure);
				return ExitAlgorithmFailed;
			}
			pictures.emplace_back(view->glView().size(), std::move(pixels));
		}
	if (const std::string error = shownErrors.stop(); !error.empty())
	{
		snapshotError("Showing the data and the panel logged an error: " + error);
		return ExitAlgorithmFailed;
	}
	// Saved as every picture is, aside and then renamed over the path (a link there is replaced),
	// and together: views that cannot be written leave an earlier panel in place.
	std::vector<PngFile::Picture> files = {{*line.output, picture.width(), picture.height(), &rgba}};
	Eigen::Vector2i combined;
	std::vector<std::uint8_t> views;
	if (viewsPath)
	{
		views = sideBySide(pictures, combined);
		files.push_back({*viewsPath, combined.x(), combined.y(), &views});
	}
	if (!PngFile::writeAll(files))
		return ExitOutput;
	// Escaped as the log is: a path holding a line break would forge a line.
	std::printf("Wrote %s: the controller of %s\n", Log::escapeControlCharacters(*line.output).c_str(), Log::escapeControlCharacters(name).c_str());
	if (viewsPath)
		std::printf("Wrote %s: %zu views side by side\n", Log::escapeControlCharacters(*viewsPath).c_str(), pictures.size());
	return ExitSuccess;
}
}
