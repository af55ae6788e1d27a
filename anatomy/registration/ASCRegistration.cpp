#include "anatomy/registration/ASCRegistration.h"

#include "anatomy/registration/AlignStructuresByTranslation.h"
#include "anatomy/registration/AutomaticRegistration.h"
#include "anatomy/registration/ModifyBehavior.h"
#include "anatomy/registration/PerAnatomy.h"
#include "anatomy/registration/PerAnatomyImageBasedRefine.h"
#include "anatomy/registration/PointsAndPlanes.h"
#include "anatomy/registration/ReturnError.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/GenericASC.h"
#include "host/core/Log.h"
#include "host/lib/image/SharedImageSet.h"

#include <algorithm>

namespace Kestrion
{
namespace
{
const char* const category = "AnatomyPlugin.ASCRegistration";
const char* const nullMethodMessage = "nullptr passed as registration method";

using AutomaticMethod = ASCRegistrationMethods::PerAnatomy<AnatomicalStructureRegistrations::AutomaticRegistration>;
using PointsAndPlanesMethod = ASCRegistrationMethods::PerAnatomy<AnatomicalStructureRegistrations::PointsAndPlanes>;
using Identifiers = std::vector<std::string>;

std::unique_ptr<ASCRegistrationMethod> orFailing(std::unique_ptr<ASCRegistrationMethod> method)
{
	if (method)
		return method;
	return std::make_unique<ASCRegistrationMethods::ReturnError>(nullMethodMessage);
}
}

ASCRegistrationInterface::~ASCRegistrationInterface() = default;

std::unique_ptr<AnatomicalStructureCollection> ASCRegistrationInterface::takeMovingASC()
{
	return nullptr;
}

std::unique_ptr<AnatomicalStructureCollection> ASCRegistrationInterface::takeFixedASC()
{
	return nullptr;
}

ASCRegistration::ASCRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving,
								 SharedImageSet* fixedImage, SharedImageSet* movingImage)
	: p_registrationType("registrationType", AnatomicalStructureRegistration::RegistrationType(7), this)
	, p_registrationMethod("registrationMethod", Automatic, this)
	, p_registrationMode("registrationMode", CreateCopy, this)
	, p_createMissingObjects("createMissingObjects", true, this)
	, p_createMissingAnatomicalStructures("createMissingAnatomicalStructures", false, this)
	, p_identifiers("identifiers", std::nullopt, this)
	, p_globalUnitScaling("globalUnitScaling", true, this)
	, p_rigid("rigid", false, this)
	, p_deformationFieldResolution("deformationFieldResolution", 4.0, this)
	, p_methodSequence("methodSequence", std::nullopt, this)
	, m_methodFactory(ASCRegistrationMethod::factory())
	, m_fixedCollection(fixed)
	, m_movingCollection(moving)
	, m_movingImageSet(movingImage)
	, m_fixedImageSet(fixedImage)
{
	m_sequence.push_back(std::make_unique<ASCRegistrationMethods::AlignStructuresByTranslation>());

	p_registrationMode.setType(PropertiesDetail::Enumeration);
	p_registrationMode.setAttribute("values", "MoveMoving, CreateCopy, RawResult");
	p_registrationMethod.setType(PropertiesDetail::Enumeration);
	p_registrationMethod.setAttribute("values",
									  "Automatic, Points + Planes, Deformable Mesh, Rigid Images, Points Rigid Scaling, None, Sequence");
	p_registrationMethod.signalValueChanged.connect(this, [this] { onRegistrationMethodChanged(); });
	p_registrationMethod.signalValueChanged.emitSignal();
	p_registrationType.setType(PropertiesDetail::Enumeration);
	p_registrationType.setAttribute("values", "None, Global Linear, Local Linear, Global Linear + Local Linear, Deformable, "
											  "Global Linear + Deformable, Local Linear + Deformable, Everything");

	if (m_movingImageSet)
	{
		std::unique_ptr<AnatomicalStructure> clone = m_movingCollection.clone();
		if (auto* collection = dynamic_cast<AnatomicalStructureCollection*>(clone.get()))
		{
			clone.release();
			m_movingOnUndeformedCopy.reset(collection);
		}
		m_undeformedImageCopy = m_movingImageSet->clone(CloneOptions::MemoryOnly);
		// With a fixed image set as well, the image-based refinement joins this registration's
		// own factory: it needs the images and the collection as they were before any step.
		if (m_fixedImageSet && m_undeformedImageCopy && m_movingOnUndeformedCopy)
			m_methodFactory.registerType([this] {
				return std::make_unique<ASCRegistrationMethods::PerAnatomyImageBasedRefine>(*m_fixedImageSet, *m_undeformedImageCopy,
					*m_movingOnUndeformedCopy);
			});
	}
	if (!m_undeformedImageCopy)
		p_deformationFieldResolution.setAttribute("hidden", "true");
	p_createMissingObjects.setAttribute(
		"tooltip", "Create missing objects in moving structures (meshes, pointclouds, ...) present in the fixed structure.");
	p_identifiers.setAttribute("hidden", "true");
	p_identifiers.signalValueChanged.connect(this, [this] { onIdentifiersChanged(); });
	p_methodSequence.setAttribute("hidden", "true");
	p_methodSequence.signalValueChanged.connect(this, [this] { onMethodSequenceChanged(); });
}

ASCRegistration::~ASCRegistration()
{
	// The working copy announces its deletion below; nobody needs to hear it any more.
	if (m_lastWorkingCopyWatch)
		m_lastWorkingCopyWatch->disconnect();
}

bool ASCRegistration::createCompatible(DataList data, Algorithm** algorithm)
{
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	const std::vector<SharedImageSet*> images = data.getAll<SharedImageSet>();
	if (collections.size() + images.size() != data.size() || collections.size() < 2 || images.size() > 2)
		return false;
	if (algorithm)
		*algorithm = new ASCRegistration(*collections[0], *collections[1], images.empty() ? nullptr : images[0],
										 images.size() < 2 ? nullptr : images[1]);
	return true;
}

std::string ASCRegistration::inputsDescription()
{
	return "two anatomical structure collections (fixed, then moving) and at most two image sets (fixed, then moving)";
}

namespace
{
/// Two empty collections that live as long as the registration between them.
struct SpecimenCollections
{
	GenericASC fixed;
	GenericASC moving;
};

class SpecimenRegistration : private SpecimenCollections, public ASCRegistration
{
public:
	SpecimenRegistration()
		: ASCRegistration(SpecimenCollections::fixed, SpecimenCollections::moving, nullptr, nullptr)
	{
	}
};
}

std::unique_ptr<Algorithm> ASCRegistration::createSpecimen()
{
	return std::make_unique<SpecimenRegistration>();
}

Algorithm::Outcome ASCRegistration::outcome() const
{
	switch (p_registrationMode.value())
	{
	case MoveMoving: return Outcome::ChangedInputs;
	case CreateCopy:
	case RawResult: return Outcome::Output;
	default: return Outcome::Nothing;
	}
}

OwningDataList ASCRegistration::outputPrototypes() const
{
	OwningDataList prototypes;
	if (outcome() == Outcome::Output)
		prototypes.add(std::unique_ptr<Data>(dynamic_cast<AnatomicalStructureCollection*>(m_movingCollection.construct().release())));
	return prototypes;
}

DataList ASCRegistration::changedInputs() const
{
	if (p_registrationMode.value() != MoveMoving)
		return {};
	DataList changed{&m_movingCollection};
	changed.add(m_movingImageSet);
	return changed;
}

DataList ASCRegistration::usedInputs() const
{
	DataList used{&m_fixedCollection, &m_movingCollection};
	used.add(m_fixedImageSet);
	used.add(m_movingImageSet);
	return used;
}

std::vector<Algorithm::SettingsPart> ASCRegistration::settingsParts()
{
	std::vector<SettingsPart> parts;
	for (std::size_t i = 0; i < m_sequence.size(); ++i)
		parts.push_back({"methods/" + std::to_string(i), m_sequence[i]->name(), &m_sequence[i]->settings()});
	return parts;
}

void ASCRegistration::onRegistrationMethodChanged()
{
	switch (p_registrationMethod.value())
	{
	case Automatic: replaceRegistrationSequence(Identifiers{"AlignStructuresByTranslation", "PerAnatomyAutomatic"}, true); break;
	case PointsAndPlanes:
		replaceRegistrationSequence(Identifiers{"AlignStructuresByTranslation", "PerAnatomyPointsAndPlanes"}, true);
		break;
	case DeformableMesh: replaceRegistrationSequence(Identifiers{"AlignStructuresByTranslation", "PerAnatomyDeformableMesh"}, true); break;
	case RigidImages: replaceRegistrationSequence(Identifiers{"AlignStructuresByTranslation", "PerAnatomyRigidImages"}, true); break;
	case PointsRigidScaling:
	{
		std::vector<std::unique_ptr<ASCRegistrationMethod>> methods;
		methods.push_back(m_methodFactory.create("AlignStructuresByTranslation"));
		methods.push_back(m_methodFactory.create("PerAnatomyPointsAndPlanes"));
		if (auto* pointsAndPlanes = dynamic_cast<PointsAndPlanesMethod*>(methods.back().get()))
			pointsAndPlanes->reg().p_mode = AnatomicalStructureRegistrations::PointsAndPlanes::RotationWithoutPlanes;
		replaceRegistrationSequence(std::move(methods), true);
		break;
	}
	case None: replaceRegistrationSequence(std::vector<std::unique_ptr<ASCRegistrationMethod>>(), true); break;
	default: break;
	}
	onIdentifiersChanged();
}

void ASCRegistration::onMethodSequenceChanged()
{
	if (!p_methodSequence.value())
		return;
	// What cannot be made stands in the sequence as a method that fails with the reason, so that
	// a run does not quietly do something else.
	const auto failing = [](const std::string& reason) {
		Log::log(Log::Error, category, reason);
		return std::make_unique<ASCRegistrationMethods::ReturnError>(reason);
	};
	std::vector<std::unique_ptr<ASCRegistrationMethod>> methods;
	for (const std::string& item : *p_methodSequence.value())
	{
		const std::size_t colon = item.find(':');
		const std::string identifier = item.substr(0, colon);
		std::unique_ptr<ASCRegistrationMethod> method = m_methodFactory.create(identifier);
		if (!method)
		{
			std::string known;
			for (const std::string& name : m_methodFactory.identifiers())
				known += (known.empty() ? "" : ", ") + name;
			methods.push_back(failing("Unknown registration method " + identifier + " (known: " + known + ")"));
			continue;
		}
		if (colon != std::string::npos)
		{
			// A per-structure method keeps its settings on the registration it wraps: its
			// configuration names them.
			Properties known, settings;
			method->configuration(&known);
			const std::vector<std::string> names = known.paramNames();
			const std::string text = item.substr(colon + 1);
			bool refused = false;
			for (std::size_t begin = 0; !refused && begin <= text.size();)
			{
				const std::size_t end = std::min(text.find(';', begin), text.size());
				const std::string pair = text.substr(begin, end - begin);
				const std::size_t equals = pair.find('=');
				refused = equals == std::string::npos || std::find(names.begin(), names.end(), pair.substr(0, equals)) == names.end();
				if (refused)
					method = failing("Unknown setting '" + pair + "' of registration method " + identifier);
				else
					settings.setParamText(pair.substr(0, equals), pair.substr(equals + 1));
				begin = end + 1;
			}
			if (!refused)
				method->configure(&settings);
		}
		if (auto* automatic = dynamic_cast<AutomaticMethod*>(method.get()))
			automatic->reg().setReg(this);
		methods.push_back(std::move(method));
	}
	replaceRegistrationSequence(std::move(methods), true);
}

void ASCRegistration::onIdentifiersChanged()
{
	if (!p_identifiers.value())
		return;
	Log::log(Log::Error, category,
			 "Using the p_identifiers member of the ASCRegistration class is deprecated. Use a ModifyBehavior registration "
			 "operation directly.");
	auto* behavior = m_identifiersApplied && !m_sequence.empty()
						 ? dynamic_cast<ASCRegistrationMethods::ModifyBehavior*>(m_sequence.front().get())
						 : nullptr;
	if (!behavior)
	{
		auto created = std::make_unique<ASCRegistrationMethods::ModifyBehavior>();
		behavior = created.get();
		insertIntoRegistrationSequence(0, std::move(created), true);
	}
	ASCRegistrationMethods::ModifyBehavior::PerStructureBoolean& contribute = behavior->p_contribute.value();
	contribute.p_default = false;
	contribute.p_selected = *p_identifiers.value();
	m_identifiersApplied = true;
}

bool ASCRegistration::insertIntoRegistrationSequence(int index, std::unique_ptr<ASCRegistrationMethod> method, bool notify)
{
	const bool given = method != nullptr;
	method = orFailing(std::move(method));
	if (index < 0 || index > static_cast<int>(m_sequence.size()))
		return false;
	m_sequence.insert(m_sequence.begin() + index, std::move(method));
	if (notify)
		signalRegistrationSequenceChanged.emitSignal();
	return given;
}

bool ASCRegistration::insertIntoRegistrationSequence(int index, const std::string& identifier, bool notify)
{
	return insertIntoRegistrationSequence(index, m_methodFactory.create(identifier), notify);
}

bool ASCRegistration::appendToRegistrationSequence(std::unique_ptr<ASCRegistrationMethod> method, bool notify)
{
	return insertIntoRegistrationSequence(static_cast<int>(m_sequence.size()), std::move(method), notify);
}

bool ASCRegistration::removeFromRegistrationSequence(int index, bool notify)
{
	if (index < 0 || index >= static_cast<int>(m_sequence.size()))
	{
		Log::logf(Log::Warning, category, "Skipping removal of registration method {}: the sequence has {} methods", index,
				  m_sequence.size());
		return false;
	}
	m_sequence.erase(m_sequence.begin() + index);
	if (notify)
		signalRegistrationSequenceChanged.emitSignal();
	return true;
}

void ASCRegistration::replaceRegistrationSequence(std::vector<std::unique_ptr<ASCRegistrationMethod>> methods, bool notify)
{
	for (auto& method : methods)
		method = orFailing(std::move(method));
	m_sequence = std::move(methods);
	if (notify)
		signalRegistrationSequenceChanged.emitSignal();
}

void ASCRegistration::replaceRegistrationSequence(const std::vector<std::string>& identifiers, bool notify)
{
	std::vector<std::unique_ptr<ASCRegistrationMethod>> methods;
	methods.reserve(identifiers.size());
	for (const std::string& identifier : identifiers)
	{
		methods.push_back(m_methodFactory.create(identifier));
		if (auto* automatic = dynamic_cast<AutomaticMethod*>(methods.back().get()))
			automatic->reg().setReg(this);
	}
	replaceRegistrationSequence(std::move(methods), notify);
}

void ASCRegistration::configureRegistrationMethodProperties(const Properties& properties)
{
	if (!m_sequence.empty())
		m_sequence.back()->configure(&properties);
}

int ASCRegistration::reset()
{
	if (m_undeformedImageCopy && m_movingOnUndeformedCopy)
	{
		for (int i = 0; i < m_movingImageSet->size(); ++i)
		{
			m_movingImageSet->setMatrixToWorld(m_undeformedImageCopy->matrixToWorld());
			m_movingImageSet->setDeformation(nullptr, i);
		}
		applyDeformation(*m_movingOnUndeformedCopy, ASCDeformation(ScaledIso3::identity()), m_movingCollection, true, true);
	}
	m_result.reset();
	setWorkingCopy(nullptr);
	return 0;
}

OwningDataList ASCRegistration::takeOutput()
{
	OwningDataList output;
	if (m_workingCopy)
		output.add(std::unique_ptr<Data>(m_workingCopy.release()));
	return output;
}

void ASCRegistration::setWorkingCopy(std::unique_ptr<AnatomicalStructureCollection> copy)
{
	if (m_lastWorkingCopyWatch)
		m_lastWorkingCopyWatch->disconnect();
	m_lastWorkingCopyWatch.reset();
	m_lastWorkingCopy = nullptr;
	m_workingCopy = std::move(copy);
	if (!m_workingCopy)
		return;
	m_lastWorkingCopy = m_workingCopy.get();
	// The copy may go to the host, which deletes it when it likes: blending must not reach it then.
	m_lastWorkingCopyWatch = m_lastWorkingCopy->Data::signalDeleted.connect(this, [this](const Data*) {
		m_lastWorkingCopy = nullptr;
	});
}

DataList ASCRegistration::fixedData()
{
	DataList data;
	data.add(m_fixedImageSet);
	return data;
}

DataList ASCRegistration::movingData()
{
	DataList data;
	data.add(m_movingImageSet);
	return data;
}
}
