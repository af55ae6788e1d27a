/*
 * Prints what one data file holds as an indented tree on standard output. showCommand checks the
 * argument, opens the file through a CommandSession and hands its top-level objects to show, which
 * calls itself for their children. For image sets, show adds the lines imageSetLines composes from
 * layout and the naming helpers. All of the tree goes through printLine, so that text from the
 * file is escaped in one place. Problems found here are logged instead and decide the exit code.
 */
#include "host/app/Commands.h"
#include "host/app/CommandSession.h"
#include "host/app/DataFiles.h"
#include "host/core/Log.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/data/CompoundData.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/Mask.h"
#include "host/lib/image/SharedImageSet.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace Kestrion::App
{
namespace
{
const char* const category = "App.ShowCommand";

std::string modalityName(Data::Modality modality)
{
	switch (modality)
	{
	case Data::NoModality: return "not given";
	case Data::XRayModality: return "X-ray";
	case Data::CTModality: return "CT";
	case Data::MRIModality: return "MRI";
	case Data::UltrasoundModality: return "ultrasound";
	case Data::LabelMapModality: return "label map";
	}
	// A value that matches no case leaves the switch and is printed as its number, so an
	// unfamiliar modality still shows up.
	return "code " + std::to_string(static_cast<int>(modality));
}

std::string pixelTypeName(PixelType type)
{
	switch (type)
	{
	case PixelType::Byte: return "signed 8-bit integers";
	case PixelType::UnsignedByte: return "unsigned 8-bit integers";
	case PixelType::Short: return "signed 16-bit integers";
	case PixelType::UnsignedShort: return "unsigned 16-bit integers";
	case PixelType::Int: return "signed 32-bit integers";
	case PixelType::UnsignedInt: return "unsigned 32-bit integers";
	case PixelType::Float: return "32-bit floats";
	case PixelType::Double: return "64-bit floats";
	case PixelType::HalfFloat: return "16-bit floats";
	}
	return "pixel type code " + std::to_string(pixelTypeCode(type));
}

/// Size, spacing, channels, element type and intensity mapping of a frame.
std::string layout(const ImageDescriptor& d)
{
	// A single slice is described as pixels, without its depth or the spacing between slices.
	const bool flat = d.slices() == 1;
	std::string text = flat ? fmt::format("{} x {} pixels of {:g} x {:g}", d.width(), d.height(), d.spacing().x(), d.spacing().y())
							: fmt::format("{} x {} x {} voxels of {:g} x {:g} x {:g}", d.width(), d.height(), d.slices(), d.spacing().x(),
								  d.spacing().y(), d.spacing().z());
	text += d.isMetric() ? " mm" : " (units not known to be mm)";
	text += fmt::format(", {} channel{}, {}", d.channels(), d.channels() == 1 ? "" : "s", pixelTypeName(d.pixelType()));
	// Stated just when it changes values: a shift of 1000 and a scale of 0.5 read "stored as
	// (value + 1000) x 0.5".
	if (!d.hasIdentityMapping())
		text += fmt::format(", stored as (value + {:g}) x {:g}", d.shift(), d.scale());
	return text;
}

/// What an image set holds: its modality, the layout of its frames (runs of equal frames on one
/// line), a label map's labels and the data components.
std::vector<std::string> imageSetLines(const SharedImageSet& images)
{
	std::vector<std::string> lines = {"Modality: " + modalityName(images.modality())};
	if (images.empty())
		lines.push_back("No frames");
	// If frames 0 to 2 are alike and frame 3 differs, this gives "Frames 0 to 2" and "Frame 3".
	// Frames are compared by their layout text, so differences it does not print, such as spacings
	// equal to six significant digits, do not split a run. Starting again at last + 1 puts each
	// frame in exactly one line.
	for (int first = 0; first < images.size();)
	{
		const std::string text = layout(images.get(first)->descriptor());
		int last = first;
		while (last + 1 < images.size() && layout(images.get(last + 1)->descriptor()) == text)
			++last;
		lines.push_back((first == last ? fmt::format("Frame {}: ", first) : fmt::format("Frames {} to {}: ", first, last)) + text);
		first = last + 1;
	}
	// The label lines depend on this component being present, not on the modality, so a label map
	// without it lists none.
	if (const auto* labels = images.components().get<LabelDataComponent>())
	{
		lines.push_back(fmt::format("Labels ({}):", labels->labelConfigs().size()));
		for (const auto& [value, config] : labels->labelConfigs())
			lines.push_back(fmt::format("  {} {}", value, config.name));
	}
	std::string components;
	for (const DataComponentBase* component : images.components().all())
		components += (components.empty() ? "" : ", ") + component->id();
	if (!components.empty())
		lines.push_back("Data components: " + components);
	return lines;
}

/// Prints a line whose text comes from a file: its control characters escaped, so that it cannot
/// end the line early or send the terminal commands.
void printLine(const std::string& indent, const std::string& text)
{
	// The text is passed as an argument and not as the format, so a percent sign in a name from
	// the file prints as it is. The indent is made here of blanks and needs no escaping.
	std::printf("%s%s\n", indent.c_str(), Log::escapeControlCharacters(text).c_str());
}

/// The object's line, what it holds, then its children, each level indented by two blanks.
void show(const Data& data, const std::string& indent)
{
	printLine(indent, describeData(data));
	for (const std::string& line : FactoryRegistry::instance().dataContent(data))
		printLine(indent + "  ", line);
	if (const auto* images = dynamic_cast<const SharedImageSet*>(&data))
	{
		// Frames without a mask are skipped, and the number printed is the frame's index, matching
		// the ranges imageSetLines prints below.
		for (int i = 0; i < images->size(); ++i)
			if (const std::shared_ptr<Mask> mask = images->mask(i))
				printLine(indent + "  ", fmt::format("frame {}: {}", i, mask->describe()));
		for (const std::string& line : imageSetLines(*images))
			printLine(indent + "  ", line);
	}
	// Tested apart from the image set case, so an object that is both would print both parts. The
	// recursion ends at objects without children and relies on no object being its own descendant.
	if (const auto* compound = dynamic_cast<const CompoundData*>(&data))
		for (const Data* child : compound->children())
			show(*child, indent + "  ");
}
}

int showCommand(const CommandLine& line)
{
	if (line.positional.size() != 1)
	{
		Log::log(Log::Error, category, "show needs exactly one file");
		return ExitUsage;
	}
	// With an error code is_directory does not throw: a path that is missing or cannot be examined
	// gives false and is left to session.open to deal with.
	if (std::error_code error; std::filesystem::is_directory(line.positional.front(), error))
	{
		Log::log(Log::Error, category, "Cannot show " + line.positional.front() + ": it is a folder, and show prints one file (a native data file, or a .nii, .stl or .zip file)");
		return ExitInput;
	}
	// Kept until the end of the function because the objects printed below are reached through it.
	CommandSession session;
	// The status of a failed open is itself the exit code, passed on unchanged.
	if (const int status = session.open(line, line.positional); status != ExitSuccess)
		return status;
	// Top-level objects start without indent, each followed by its whole subtree before the next
	// one begins.
	for (std::size_t i = 0; i < session.data().size(); ++i)
		show(*session.data().get(i), "");
	return ExitSuccess;
}
}
