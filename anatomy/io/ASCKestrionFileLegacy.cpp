/*
 * Bridges files and readers of different ages in two independent ways. On loading, old store names
 * are replaced by the texts of the current keys through a fixed table. On saving, a mesh entry
 * without a colour of its own gets the one from the display styles, together with a marker, and
 * loading uses the marker to take exactly that colour out again. Colours that belong to the entry
 * itself pass through both steps unchanged.
 */
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/io/ASCKestrionFileUtils.h"
#include "anatomy/keys/AnatomyKeys.h"
#include "host/core/Properties.h"

#include <map>
#include <utility>

namespace Kestrion::ASCKestrionFileUtils
{
namespace
{
/// Store names of older files and the keys that stand for them now. The key texts come from the
/// key objects, so the table follows the key definitions.
const std::map<std::string, std::string>& legacyNames()
{
	// Built once, on the first call, so the key objects are not read before someone needs the
	// table.
	static const std::map<std::string, std::string> table = [] {
		const std::pair<const char*, const KeyBase*> pairs[] = {
			{"kestrion.spine", &Keys::Spine},
			{"kestrion.vertebra", &Keys::Spine_Vertebra},
			{"kestrion.sacrum", &Keys::Spine_Sacrum},
			{"kestrion.ilium", &Keys::Ilium},
			{"kestrion.position", &Keys::Position},
			{"kestrion.leftPedicleCenter", &Keys::Spine_Vertebra_LeftPedicle_Center},
			{"kestrion.rightPedicleCenter", &Keys::Spine_Vertebra_RightPedicle_Center},
			{"kestrion.bodyCenter", &Keys::Spine_Vertebra_Body_Center},
			{"kestrion.posteriorCenter", &Keys::Spine_Vertebra_PosteriorCenter},
			{"kestrion.nerveChannelCenter", &Keys::Spine_Vertebra_NerveChannel_Center},
			{"kestrion.foramen", &Keys::Spine_Sacrum_Foramen},
			{"kestrion.leftSuperiorArticularProcess", &Keys::Spine_Vertebra_LeftSuperiorArticularProcess},
			{"kestrion.rightSuperiorArticularProcess", &Keys::Spine_Vertebra_RightSuperiorArticularProcess},
			{"kestrion.leftInferiorArticularProcess", &Keys::Spine_Vertebra_LeftInferiorArticularProcess},
			{"kestrion.rightInferiorArticularProcess", &Keys::Spine_Vertebra_RightInferiorArticularProcess},
			{"kestrion.leftTransverseProcess", &Keys::Spine_Vertebra_LeftTransverseProcess},
			{"kestrion.rightTransverseProcess", &Keys::Spine_Vertebra_RightTransverseProcess},
			{"kestrion.spinousProcess", &Keys::Spine_Vertebra_SpinousProcess},
			{"kestrion.leftSuperiorArticularFacet", &Keys::Spine_Vertebra_LeftSuperiorArticularFacet},
			{"kestrion.rightSuperiorArticularFacet", &Keys::Spine_Vertebra_RightSuperiorArticularFacet},
			{"kestrion.leftInferiorArticularFacet", &Keys::Spine_Vertebra_LeftInferiorArticularFacet},
			{"kestrion.rightInferiorArticularFacet", &Keys::Spine_Vertebra_RightInferiorArticularFacet},
			{"kestrion.leftPedicleCrossSection", &Keys::Spine_Vertebra_LeftPedicle_CrossSection},
			{"kestrion.rightPedicleCrossSection", &Keys::Spine_Vertebra_RightPedicle_CrossSection},
			{"kestrion.superiorDisc", &Keys::Spine_Vertebra_SuperiorDisc},
			{"kestrion.inferiorDisc", &Keys::Spine_Vertebra_InferiorDisc},
			{"kestrion.superiorEndPlate", &Keys::Spine_Vertebra_SuperiorEndPlate},
			{"kestrion.inferiorEndPlate", &Keys::Spine_Vertebra_InferiorEndPlate},
			{"kestrion.segmentation", &Keys::Segmentation},
			{"kestrion.prediction", &Keys::Prediction},
			{"kestrion.liver", &Keys::Liver},
			{"kestrion.leftKidney", &Keys::LeftKidney},
			{"kestrion.rightKidney", &Keys::RightKidney},
			{"kestrion.gallbladder", &Keys::Gallbladder},
			{"kestrion.spleen", &Keys::Spleen},
			{"kestrion.ribs", &Keys::Ribs},
			{"kestrion.heart", &Keys::Heart},
			{"kestrion.myocardium", &Keys::Heart_LeftVentricle_Myocardium},
			{"kestrion.leftAtrium", &Keys::Heart_LeftAtrium_Cavity},
			{"kestrion.rightAtrium", &Keys::Heart_RightAtrium_Cavity},
			{"kestrion.heartLeftVentricle", &Keys::Heart_LeftVentricle_Cavity},
			{"kestrion.heartRightVentricle", &Keys::Heart_RightVentricle_Cavity},
			{"kestrion.pulmonaryArtery", &Keys::PulmonaryArtery_Lumen},
			{"kestrion.aorta", &Keys::Aorta_Lumen},
			{"kestrion.inferiorVenaCava", &Keys::InferiorVenaCava_Lumen},
			{"kestrion.EP.TopLeft", &Keys::BoundingBox_UpperLeft},
			{"kestrion.EP.TopRight", &Keys::BoundingBox_UpperRight},
			{"kestrion.EP.BottomLeft", &Keys::BoundingBox_LowerLeft},
			{"kestrion.EP.BottomRight", &Keys::BoundingBox_LowerRight},
		};
		std::map<std::string, std::string> map;
		// emplace keeps the first row of a name: a second row with the same old name would be
		// dropped without a message.
		for (const auto& [legacy, key] : pairs)
			map.emplace(legacy, key->str());
		return map;
	}();
	return table;
}
}

// Matches the whole name, letter case included, and changes nothing when there is no match, so
// current keys pass through. "kestrion.aorta" becomes the text of Keys::Aorta_Lumen, while
// "kestrion.Aorta" stays. storeKeys() compares the name before and after to see whether a
// translation took place.
void translateLegacyIdentifier(std::string& name)
{
	const auto& table = legacyNames();
	if (const auto it = table.find(name); it != table.end())
		name = it->second;
}

void addColorDeprecationLayer(Properties& attributes, const Eigen::Vector4d& color)
{
	// The entry's own colour wins and gets no marker, which is what keeps
	// removeColorDeprecationLayer() from deleting it later.
	if (attributes.hasParam("color"))
		return;
	attributes.setParam("color", color);
	attributes.setParam("color_is_from_deprecation_layer", true);
}

void removeColorDeprecationLayer(Properties& attributes)
{
	// Both must be present: a colour without the marker belongs to the entry. Only the marker's
	// presence counts, not its value. An entry without a colour is saved with both and comes back
	// with neither.
	if (!attributes.hasParam("color") || !attributes.hasParam("color_is_from_deprecation_layer"))
		return;
	attributes.removeParam("color");
	attributes.removeParam("color_is_from_deprecation_layer");
}

// The returned hook keeps the options pointer and a reference to the structure, so both must
// outlive it; saveAnatomicalStructure() uses it up within one saveDataStore() call. There it is
// given a copy of the entry's attributes, so the entry in memory never receives the added colour.
EntryAttributesHook colorDeprecationHook(const ASCDisplayOptions* options, const AnatomicalStructure& structure)
{
	return [options, &structure](Properties& attributes, const std::string& key) {
		// Collections without display options get a hook that does nothing.
		if (!options)
			return;
		const Properties styles = options->combinedStyles(structure, AnatomyPlugin::ContentType::Meshes, key, std::nullopt);
		Eigen::Vector4d color;
		// `color` starts uninitialized and may be used only when the styles supply one; otherwise
		// the attributes are written as they are.
		if (styles.param("color", color))
			addColorDeprecationLayer(attributes, color);
	};
}
}
