/*
 * Draws the data of one file into a PNG without a window on screen being asked for. Options and
 * the output path are checked first, then the file is opened, frames and structure focus are set,
 * and the data is shown in a single view. For a slice view a cut position is then settled, and the
 * picture is rendered and written. The order matters: the handlers are to find frames and focus
 * already chosen, and errors logged while drawing are collected up to the render, so that a faulty
 * picture is not written.
 */
#include "host/app/CommandSession.h"
#include "host/app/Commands.h"
#include "host/app/DataFiles.h"
#include "host/app/DisplayCommandOptions.h"
#include "host/app/SceneViews.h"
#include "host/app/StructureFocus.h"
#include "host/core/Log.h"
#include "host/core/LoggedErrors.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/Selectable.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/GlView.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/PngFile.h"

#include <memory>

namespace Kestrion::App
{
namespace
{
const char* const renderCategory = "App.RenderCommand";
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
	if (!focusOption(line, renderCategory, focus))
		return ExitUsage;
	std::optional<int> frame;
	// The condition assigns as well: a text that is no whole number leaves `frame` empty and is
	// refused, as is a negative one. Without the option `frame` stays empty, which later means the
	// file's own choice.
	if (const std::optional<std::string> text = line.option("frame"))
		if (!(frame = parseInt(*text)) || *frame < 0)
		{
			Log::log(Log::Error, renderCategory, "--frame needs a frame index from 0, got '" + *text + "'");
			return ExitUsage;
		}
	if (kind != "3d" && kind != "axial" && kind != "coronal" && kind != "sagittal")
	{
		Log::log(Log::Error, renderCategory, "--view needs 3d, axial, coronal or sagittal, got '" + kind + "'");
		return ExitUsage;
	}
	// Empty for a view that has no slice axis, which is how --slice is refused for the 3d view
	// below.
	const std::optional<Eigen::Vector3d> axis = sliceAxis(kind);
	std::optional<double> slicePosition;
	if (const std::optional<std::string> text = line.option("slice"))
	{
		if (!axis)
		{
			Log::log(Log::Error, renderCategory, "--slice needs --view axial, coronal or sagittal");
			return ExitUsage;
		}
		if (!(slicePosition = parseFinite(*text)))
		{
			Log::log(Log::Error, renderCategory, "--slice needs a position in mm, got '" + *text + "'");
			return ExitUsage;
		}
	}
	// Done before the file is opened, so a bad output path costs no loading.
	if (!checkPictureOutput(*line.output, line.positional, "render"))
		return ExitOutput;

	CommandSession session;
	if (const int status = session.open(line, line.positional); status != ExitSuccess)
		return status;
	OwningDataList& data = session.data();

	// A handler that cannot read how to draw a part (its style) says so and draws it otherwise.
	LoggedErrors drawErrors;
	// The box around the whole data is needed before anything is shown, because the view is made
	// from it.
	Geometry::AlignedBox box;
	for (std::size_t i = 0; i < data.size(); ++i)
		box.addBox(data.get(i)->bounds());
	// Declared after the data: the display and its views go first, and the handlers with them.
	DisplayWidgetMulti display;
	InteractiveView* view = display.addView(makeView(kind, box, *size));
	// These record whether --frame and --focus found something to act on; an option that found
	// nothing ends the command with an error further down.
	bool framed = false, focused = false;
	for (std::size_t i = 0; i < data.size(); ++i)
	{
		Data& item = *data.get(i);
		auto* selectable = dynamic_cast<Selectable*>(&item);
		// The frames of an image set are chosen as a set's collections are; an image of one frame
		// has none to choose and stays as it is beside a set.
		const auto* images = dynamic_cast<const SharedImageSet*>(&item);
		if (selectable && (holdsFrames(item) || (images && images->size() > 1)))
		{
			framed = true;
			// Frames count from 0: a set of 10 takes 0 to 9, and 10 is refused.
			if (frame && *frame >= selectable->size())
			{
				Log::logf(Log::Error, renderCategory, "--frame {} is out of range: '{}' has {} frames", *frame, item.name(), selectable->size());
				return ExitUsage;
			}
			// A set shows its focused frame: the one asked for, else the file's, else the first.
			if (frame)
				selectable->setFocus(*frame);
			else if (selectable->focus() < 0)
				selectable->setFocus(0);
			// A set of frames has used its focus for the frame, so --focus is not applied to it as
			// a structure.
			continue;
		}
		if (focus && !focusStructure(item, *focus, renderCategory, focused))
			return ExitUsage;
	}
	if (frame && !framed)
	{
		Log::log(Log::Error, renderCategory,
			"--frame chooses a frame of a set, and '" + line.positional.front() + "' holds no set of frames: leave --frame out");
		return ExitUsage;
	}
	// Showing comes after the loop above, so that each item already has its frame or structure in
	// focus.
	int shown = 0;
	for (std::size_t i = 0; i < data.size(); ++i)
		if (view->showData(data.get(i)))
			++shown;
	const DataList inputs = data.dataList();
	// A second pass for data the view shows that is not among the inputs: it exists only once the
	// inputs are shown, so the first loop could not reach it. --focus fails if neither pass found
	// a structure to focus.
	if (focus)
	{
		for (Data* item : view->visibleData())
			if (!inputs.contains(item) && !focusStructure(*item, *focus, renderCategory, focused))
				return ExitUsage;
		if (!focused)
		{
			nothingToFocus("'" + line.positional.front() + "' holds", renderCategory);
			return ExitUsage;
		}
	}
	// Null when the view is no slice view; the cut is then skipped and `cut` stays empty for the
	// title.
	auto* slice = dynamic_cast<GlSliceView*>(view->view());
	if (shown == 0 || !drawsAnything(*view))
	{
		Log::log(Log::Error, renderCategory,
			"Nothing to render: no display handler draws the data of '" + line.positional.front() + "' in the " + kind + " view");
		return ExitInput;
	}
	std::optional<double> cut;
	if (slice && axis)
	{
		const auto [from, to] = shownSpan(*view, *axis);
		// Half a slice thickness is allowed beyond either end, as such a slice still reaches the
		// data: with data from 10 to 50 mm and a thickness of 2 mm, 9 to 51 is accepted.
		if (slicePosition && !(from - 0.5 * slice->slice().thickness() <= *slicePosition && *slicePosition <= to + 0.5 * slice->slice().thickness()))
		{
			Log::logf(Log::Error, renderCategory, "--slice {} mm misses the data, which lies from {:.1f} to {:.1f} mm along the {} view's axis",
				*slicePosition, from, to, kind);
			return ExitUsage;
		}
		if (slicePosition)
		{
			cut = slicePosition;
			cutAt(*slice, *axis, *cut);
			// Inside the overall span there can still be a gap between parts. That is a valid
			// request, so it gets a warning and the picture is still drawn.
			if (!cutMeetsData(*view, *axis, *cut))
				Log::logf(Log::Warning, renderCategory,
					"--slice {} mm lies between the parts of the data, from {:.1f} to {:.1f} mm along the {} view's axis, "
					"and meets none of them: the picture shows nothing of it",
					*slicePosition, from, to, kind);
		}
		else
			cut = cutThroughData(*view, *axis);
	}
	// Set after the cut is settled, because the title carries its position, and before the render
	// that draws it.
	view->glView().setTitle(viewTitle(kind, cut));
	view->glView().setOrientationShown(true);
	const std::vector<std::uint8_t> pixels = view->glView().render();
	// Collecting ends after the render, so errors logged while drawing count too.
	const std::string logged = drawErrors.stop();
	// Either sign is enough to fail: a problem found in the picture or an error logged on the way.
	// The first is reported when both are there.
	if (const std::string failure = drawFailure(view->glView(), pixels); !failure.empty() || !logged.empty())
	{
		Log::log(Log::Error, renderCategory, "Failed to render: " + (failure.empty() ? logged : failure));
		return ExitAlgorithmFailed;
	}
	if (!PngFile::write(*line.output, size->x(), size->y(), pixels))
		return ExitOutput;
	return ExitSuccess;
}
}
