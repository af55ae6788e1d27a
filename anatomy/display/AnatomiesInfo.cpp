/*
 * Fills and serves a table of anatomies keyed by identifier. The first call of `instance()` runs
 * the constructor, which loads the standard entries: first the rows of a fixed table, then the
 * numbered vertebrae and ribs and the sacrum, all in white. Standard entries and later additions
 * take the same path through `addAnatomy`, so for equal identifiers the last one added wins.
 */
#include "anatomy/display/AnatomiesInfo.h"

#include <string>

namespace Kestrion
{
AnatomiesInfo* AnatomiesInfo::m_instance = nullptr;

AnatomiesInfo& AnatomiesInfo::instance()
{
	// The function-local static serialises first use; the instance is deliberately never
	// deleted, so readers during process teardown still find it.
	static AnatomiesInfo* const created = [] {
		m_instance = new AnatomiesInfo();
		return m_instance;
	}();
	return *created;
}

AnatomiesInfo::AnatomiesInfo()
{
	setupStandardAnatomies();
}

AnatomiesInfo& AnatomiesInfo::operator=(const AnatomiesInfo& other)
{
	// Without this test, assigning the table to itself would clear the entries before they could
	// be copied.
	if (this != &other)
	{
		m_anatomies.clear();
		m_anatomies = other.m_anatomies;
	}
	return *this;
}

const AnatomiesInfo::AnatomyEntry& AnatomiesInfo::get(const std::string& identifier) const
{
	return m_anatomies.at(identifier);
}

void AnatomiesInfo::addAnatomy(const AnatomyEntry& entry)
{
	// The key is taken from the entry itself, so key and `identifier` agree for whatever is added
	// here.
	m_anatomies[entry.identifier] = entry;
}

void AnatomiesInfo::setupStandardAnatomies()
{
	struct Row
	{
		const char* identifier;
		const char* name;
		int labelValue;
		int red;
		int green;
		int blue;
		float alpha;
	};
	// Colours are written as 0 to 255, but alpha is already 0 to 1. A label value of -1 marks an
	// anatomy without one, and several rows share it, so label values are not unique keys.
	static const Row rows[] = {
		{"bladder", "Urinary Bladder", 0, 246, 190, 0, 1.0f},
		{"Kestrion.Liver", "Liver", 5, 108, 46, 31, 1.0f},
		{"Kestrion.LeftKidney", "Kidney (left)", 3, 177, 62, 15, 1.0f},
		{"Kestrion.RightKidney", "Kidney (right)", 2, 177, 62, 15, 1.0f},
		{"Kestrion.Spleen", "Spleen", 1, 90, 34, 139, 1.0f},
		{"Kestrion.Gallbladder", "Gall bladder", 4, 39, 51, 9, 1.0f},
		{"stomach", "Stomach", 6, 60, 100, 20, 1.0f},
		{"Kestrion.Aorta.Lumen", "Aorta", 7, 200, 20, 20, 1.0f},
		{"Kestrion.InferiorVenaCava.Lumen", "Inferior vena cava", 8, 20, 20, 200, 1.0f},
		{"portal_vein_and_splenic_vein", "Portal vein and Splenic vein", 9, 10, 10, 200, 1.0f},
		{"pancreas", "Pancreas", 10, 200, 200, 0, 1.0f},
		{"adrenal_gland_right", "Adrenal gland (right)", 11, 227, 61, 148, 1.0f},
		{"adrenal_gland_left", "Adrenal gland (left)", 12, 227, 61, 148, 1.0f},
		{"Kestrion.Heart.LeftVentricle.Myocardium", "Myocardium", 44, 200, 10, 10, 1.0f},
		{"Kestrion.Heart.LeftAtrium.Cavity", "Heart Atrium Left", 45, 255, 10, 10, 1.0f},
		{"Kestrion.Heart.LeftVentricle.Cavity", "Heart Ventricle Left", 46, 255, 20, 30, 1.0f},
		{"Kestrion.Heart.RightAtrium.Cavity", "Heart Atrium Right", 47, 205, 10, 10, 1.0f},
		{"Kestrion.Heart.RightVentricle.Cavity", "Heart Ventricle Right", 48, 200, 30, 0, 1.0f},
		{"Kestrion.PulmonaryArtery.Lumen", "Pulmonary Artery", 49, 220, 15, 5, 1.0f},
		{"heart_left", "Heart left", -1, 152, 0, 46, 1.0f},
		{"heart_right", "Heart right", -1, 152, 0, 100, 1.0f},
		{"Kestrion.Lungs", "Lungs", -1, 229, 62, 54, 1.0f},
		{"Kestrion.Lungs.LeftLung.SuperiorLobe", "Left Lung Superior Lobe", -1, 229, 62, 54, 1.0f},
		{"Kestrion.Lungs.LeftLung.InferiorLobe", "Left Lung Inferior Lobe", -1, 229, 62, 54, 1.0f},
		{"Kestrion.Lungs.RightLung.SuperiorLobe", "Right Lung Superior Lobe", -1, 229, 62, 54, 1.0f},
		{"Kestrion.Lungs.RightLung.MiddleLobe", "Right Lung Middle Lobe", -1, 229, 62, 54, 1.0f},
		{"Kestrion.Lungs.RightLung.InferiorLobe", "Right Lung Inferior Lobe", -1, 229, 62, 54, 1.0f},
		{"body_full", "Body (full)", -1, 255, 255, 255, 0.2f},
		{"Kestrion.Ribs", "Ribs", -1, 255, 255, 255, 1.0f},
		{"Kestrion.CostalCartilage", "Costal Cartilage", 117, 128, 128, 128, 1.0f},
		{"Kestrion.Sternum", "Sternum", 116, 119, 136, 153, 1.0f},
		{"Kestrion.Bowel", "Bowel", -1, 251, 153, 13, 1.0f},
		{"Kestrion.Prostate", "Prostate", 22, 110, 154, 232, 1.0f},
	};
	for (const Row& row : rows)
	{
		// A fresh entry for each row; `extraValue` and `extraFlag` have no column and keep their
		// defaults of 0.5 and false.
		AnatomyEntry entry;
		entry.identifier = row.identifier;
		entry.name = row.name;
		entry.labelValue = row.labelValue;
		// Dividing by 255.0 keeps the fraction: 246 becomes about 0.965, where an integer division
		// would give 0 for anything below 255.
		entry.color = Eigen::Vector4f(static_cast<float>(row.red / 255.0), static_cast<float>(row.green / 255.0),
			static_cast<float>(row.blue / 255.0), row.alpha);
		addAnatomy(entry);
	}

	const auto addWhite = [this](const std::string& identifier, const std::string& name) {
		AnatomyEntry entry;
		entry.identifier = identifier;
		entry.name = name;
		entry.labelValue = -1;
		entry.color = Eigen::Vector4f(1.0f, 1.0f, 1.0f, 1.0f);
		addAnatomy(entry);
	};
	// Adds L1 to L6, T1 to T12 and C1 to C7, 25 entries whose name equals their identifier. The
	// map sorts them as text, so T10 comes before T2.
	for (int i = 1; i <= 6; ++i)
		addWhite("L" + std::to_string(i), "L" + std::to_string(i));
	for (int i = 1; i <= 12; ++i)
		addWhite("T" + std::to_string(i), "T" + std::to_string(i));
	for (int i = 1; i <= 7; ++i)
		addWhite("C" + std::to_string(i), "C" + std::to_string(i));
	// Each pass adds a left and a right rib, 24 entries in all. For 3 the left key is
	// "Kestrion.Ribs.LeftRib3" and the name "Left Rib 3"; the "Kestrion.Ribs" row from the table
	// remains a separate entry.
	for (int i = 1; i <= 12; ++i)
	{
		addWhite("Kestrion.Ribs.LeftRib" + std::to_string(i), "Left Rib " + std::to_string(i));
		addWhite("Kestrion.Ribs.RightRib" + std::to_string(i), "Right Rib " + std::to_string(i));
	}
	addWhite("sacrum", "Sacrum");
}
}
