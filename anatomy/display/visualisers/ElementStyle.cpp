#include "anatomy/display/visualisers/ElementStyle.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/CarriedDisplayOptions.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/SignalConnection.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataComponentList.h"

namespace Kestrion::ElementStyle
{
Properties resolve(DataComponentList& components, const AnatomicalStructure& owner, AnatomyPlugin::ContentType kind,
	const std::string& key, const Properties& attributes, const std::set<std::string>& pseudoClasses)
{
	using Rule = AnatomyPlugin::StyleSheet::StyleRule;
	// A receiver of options made here may take them out again or delete the collection: the
	// rules are then none, and the entry's attributes alone count.
	Data* collection = components.owner();
	const ASCDisplayOptions* options =
		collection ? carriedDisplayOptions(*collection) : components.getOrCreate<ASCDisplayOptions>();
	if (!options)
		return Rule::combine({}, std::cref(attributes));
	const std::vector<const Rule*> matching =
		Rule::filter(options->allStyles(), owner.identifier(), owner.attributes(), kind, key, attributes, pseudoClasses);
	return Rule::combine(matching, std::cref(attributes));
}

void writeWhileAlive(const Data& data, std::initializer_list<std::function<void()>> writes)
{
	bool gone = false;
	const auto watch = data.signalDeleted.connect([&gone](const Data*) { gone = true; });
	for (const std::function<void()>& write : writes)
		if (!gone)
			write();
	// Cutting the connection is safe once the data is gone.
	watch->disconnect();
}

void writeWhileHeld(const Data& data, const DataComponentBase& component, std::initializer_list<std::function<void()>> writes)
{
	bool gone = false;
	const auto watch = data.signalDeleted.connect([&gone](const Data*) { gone = true; });
	for (const std::function<void()>& write : writes)
		if (!gone && data.components().contains(&component))
			write();
	watch->disconnect();
}
}
