#include "host/app/StructureFocus.h"

#include "host/app/DisplayCommandOptions.h"
#include "host/app/SceneViews.h"
#include "host/core/Log.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/Selectable.h"
#include "host/lib/image/SharedImageSet.h"

namespace Kestrion::App
{
bool focusOption(const CommandLine& line, const char* category, std::optional<int>& focus)
{
	focus.reset();
	const std::optional<std::string> text = line.option("focus");
	if (!text)
		return true;
	if (!(focus = parseInt(*text)) || *focus < -1)
	{
		Log::log(Log::Error, category, "--focus needs a structure index (or -1 for none), got '" + *text + "'");
		return false;
	}
	return true;
}

bool focusStructure(Data& item, int focus, const char* category, bool& focused)
{
	// Image sets and sets of collections select frames, not structures.
	auto* selectable = dynamic_cast<Selectable*>(&item);
	if (!selectable || holdsFrames(item) || dynamic_cast<SharedImageSet*>(&item))
		return true;
	if (focus >= selectable->size())
	{
		Log::logf(Log::Error, category, "--focus {} is out of range: '{}' has {} structures", focus, item.name(), selectable->size());
		return false;
	}
	selectable->setFocus(focus);
	focused = true;
	return true;
}

void nothingToFocus(const std::string& inputs, const char* category)
{
	Log::log(Log::Error, category, "--focus chooses a structure of a collection, and " + inputs + " no collection of structures: leave --focus out");
}

bool focusStructures(const DataList& items, int focus, const char* category)
{
	// The first collection is the one an algorithm works on, as the one a person clicks in: the
	// others (an output to write into, a shape model matched by identifier) may hold fewer
	// structures or others at that index.
	bool focused = false;
	for (Data* item : items.getAll())
		if (!focusStructure(*item, focus, category, focused))
			return false;
		else if (focused)
			break;
	// A focus that reaches no structure would be ignored without a word.
	if (!focused)
		nothingToFocus("the inputs hold", category);
	return focused;
}
}
