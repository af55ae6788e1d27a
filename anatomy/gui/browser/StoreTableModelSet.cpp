/*
 * Rebinds a group's tables slot by slot, the model's value type choosing which store each one
 * gets.
 */
#include "anatomy/gui/browser/StoreTableModelSet.h"

#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/StoreVisitor.h"

namespace Kestrion::AnatomyPlugin
{
namespace
{
template <typename T>
void bind(std::unique_ptr<internal::KeyValueStoreTableModel<T>>& model, AnatomicalStructure* structure)
{
	// Empty slots are skipped, and the structure is dereferenced only when not null.
	if (model)
		model->setStore(structure ? &storeOf<T>(*structure) : nullptr, structure);
}
}

void StoreTableModelSet::bindTo(AnatomicalStructure* s)
{
	forEach([s](auto& model) { bind(model, s); });
}
}
