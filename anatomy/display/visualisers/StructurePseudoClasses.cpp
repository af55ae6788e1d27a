/*
 * Turns a structure's place in its collection's selection, its 2D flag and the caller's view kind
 * into style names, one from each opposing pair.
 */
#include "anatomy/display/visualisers/StructurePseudoClasses.h"

#include "anatomy/display/StylePseudoClass.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"

namespace Kestrion
{
std::set<std::string> structurePseudoClasses(const AnatomicalStructureCollection& collection, const AnatomicalStructure& structure,
	bool projective)
{
	using AnatomyPlugin::StylePseudoClass;
	// A non-member's −1 is compared like any index, so it yields Focus whenever the selection's
	// focus is −1 too.
	const int index = collection.anatomicalStructureIndex(&structure);
	const Selection selection = collection.selection();
	// Each condition adds a name either way, so a style can also match on a state being absent.
	return {index == selection.focus() ? StylePseudoClass::Focus : StylePseudoClass::NotFocus,
		selection.isSelected(index, Selection::NoneSelectsNothing) ? StylePseudoClass::Selected : StylePseudoClass::NotSelected,
		selection.isNone() ? StylePseudoClass::NotAnySelected : StylePseudoClass::AnySelected,
		structure.is2D() ? StylePseudoClass::Is2D : StylePseudoClass::NotIs2D,
		projective ? StylePseudoClass::Projective : StylePseudoClass::NotProjective};
}
}
