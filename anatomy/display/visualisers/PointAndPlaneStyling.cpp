// Keypoints, planes and plane normals of a structure visualiser.
#include "anatomy/display/visualisers/AnatomicalStructureVisualiser.h"
#include "anatomy/display/visualisers/ElementStyle.h"
#include "anatomy/keys/AnatomyKeys.h"
#include "host/core/Log.h"

#include <Eigen/Geometry>

#include <atomic>
#include <mutex>

namespace Kestrion
{
using AnatomyPlugin::ContentType;

namespace
{
const char* const anchorFallbackText =
	"Could not find keypoint where to draw GlPlane, drawing it at the origin of the anatomical structure's coordinate system.";

/// The point a plane is drawn at the foot of: the vertebral body centre, else the keypoints'
/// mean, else the structure's origin (reported once per flag). A keypoint at infinity counts as
/// absent: it would put the plane nowhere.
Eigen::Vector3d planeAnchor(const AnatomicalStructure& owner, std::atomic<bool>& reported)
{
	const KeyValueStore<Eigen::Vector3d>& keypoints = owner.keypoints();
	const auto usable = [](const KeyValueStore<Eigen::Vector3d>::Entry& entry) { return entry.isValid() && entry.value().allFinite(); };
	const std::string center = Keys::Spine_Vertebra_Body_Center.str();
	if (const auto found = keypoints.entries.find(center); found != keypoints.entries.end() && usable(found->second))
		return found->second.value();
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	int count = 0;
	for (const auto& [key, entry] : keypoints.entries)
		if (usable(entry))
		{
			sum += entry.value();
			++count;
		}
	if (count > 0)
		return sum / count;
	if (!reported.exchange(true))
		Log::log(Log::Error, "", anchorFallbackText);
	return owner.matrixToWorld().block<3, 1>(0, 3);
}

/// The coefficients of a plane with a unit normal; empty when its normal has no direction or its
/// distance from the origin is beyond the doubles. The normal is measured once brought to a
/// largest component of 1: the squares of coefficients beyond about 1e154 overflow, and those of
/// coefficients below about 1e-154 vanish, which lost a plane that a store holds that way.
std::optional<Eigen::Vector4d> unitPlane(const Eigen::Vector4d& plane)
{
	if (!plane.allFinite())
		return std::nullopt;
	const double largest = plane.head<3>().cwiseAbs().maxCoeff();
	if (!(largest > 0.0))
		return std::nullopt;
	const Eigen::Vector4d scaled = plane / largest;
	const Eigen::Vector4d unit = scaled / scaled.head<3>().norm();
	if (!unit.allFinite())
		return std::nullopt;
	return unit;
}

/// Unit normal and offset of a plane; empty (warned once per key) where `unitPlane` has none.
std::optional<std::pair<Eigen::Vector3d, double>> normalForm(const std::string& key, const Eigen::Vector4d& plane)
{
	if (const std::optional<Eigen::Vector4d> unit = unitPlane(plane))
		return std::make_pair(Eigen::Vector3d(unit->head<3>()), unit->w());
	static std::mutex mutex;
	static std::set<std::string> warned;
	std::lock_guard<std::mutex> lock(mutex);
	if (warned.insert(key).second)
		Log::log(Log::Warning, "AnatomyPlugin.AnatomicalStructureVisualiser",
			"Skipping plane '" + key + "': normal is zero or not finite.");
	return std::nullopt;
}

void setColorAndAlpha(GlAnnotation& object, const Eigen::Vector4d& color)
{
	object.setColor(color.head<3>());
	object.setAlpha(color.w());
}

std::atomic<bool> planeAnchorReported{false};
std::atomic<bool> arrowAnchorReported{false};
}

std::unique_ptr<GlPoint> AnatomicalStructureVisualiser::createGlPoint(const Eigen::Vector3d& point)
{
	auto object = std::make_unique<GlPoint>();
	object->setPoint(point);
	object->setVisible(false);
	return object;
}

void AnatomicalStructureVisualiser::updateGlPoint(const std::string& key, const Eigen::Vector3d& point, GlPoint& object,
	DataComponentList& components, const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner,
	const Properties& attributes)
{
	const Properties style = ElementStyle::resolve(components, owner, ContentType::Keypoints, key, attributes, pseudoClasses);
	const bool visible = ElementStyle::read(style, "visibility", true);
	object.setVisible(visible);
	if (!visible)
		return;
	const bool showLabel = ElementStyle::read(style, "show_label_text", false);
	const bool showDebugLabel = ElementStyle::read(style, "show_label_text_debug", false);
	object.setPoint(point);
	object.setShowAsCrossHair(ElementStyle::read(style, "as_crosshair", false));
	object.setDotSize(ElementStyle::read(style, "point_size", 5.0f));
	object.setLabelPixelOffset(ElementStyle::read<Eigen::Vector2d>(style, "label_pixel_offset", Eigen::Vector2d(6.0, 0.0)));
	setColorAndAlpha(object, ElementStyle::color(style, "color"));
	if (showDebugLabel)
		object.setLabelText(owner.describe() + "/" + key);
	else if (showLabel)
	{
		// The entry's own attribute: no style rule can name a keypoint.
		const std::string label = attributes.paramText("label").value_or(std::string());
		object.setLabelText(label == "$$parent.describe$$" ? owner.describe() : label);
	}
	object.setLabelVisible(showLabel || showDebugLabel);
}

std::unique_ptr<GlPlane> AnatomicalStructureVisualiser::createGlPlane(const Eigen::Vector4d& plane)
{
	auto object = std::make_unique<GlPlane>();
	// An undirected plane is reported by its update, with its key.
	if (const std::optional<Eigen::Vector4d> unit = unitPlane(plane))
		object->setPlane(Geometry::Plane::fromComputerVisionNormalForm(*unit));
	object->setVisible(false);
	return object;
}

void AnatomicalStructureVisualiser::updateGlPlane(const std::string& key, const Eigen::Vector4d& plane, GlPlane& object,
	DataComponentList& components, const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner,
	const Properties& attributes)
{
	const Properties style = ElementStyle::resolve(components, owner, ContentType::Planes, key, attributes, pseudoClasses);
	const std::optional<std::pair<Eigen::Vector3d, double>> form = normalForm(key, plane);
	object.setVisible(form && ElementStyle::read(style, "visibility", true) && !ElementStyle::read(style, "show_only_plane_normals", false));
	if (!object.visible())
		return;
	setColorAndAlpha(object, ElementStyle::color(style, "color"));
	Eigen::Vector3d n = form->first;
	double d = form->second;
	const Eigen::Vector3d anchor = planeAnchor(owner, planeAnchorReported);
	const Eigen::Vector3d foot = anchor - (n.dot(anchor) + d) * n;
	if (n.z() < 0.0)
	{
		n = -n;
		d = -d;
	}
	Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
	matrix.block<3, 3>(0, 0) = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), n).toRotationMatrix();
	matrix.block<3, 1>(0, 3) = foot;
	object.setMatrix(matrix);
}

std::unique_ptr<GlArrow> AnatomicalStructureVisualiser::createGlArrow(const Eigen::Vector4d&)
{
	auto object = std::make_unique<GlArrow>();
	object->setVisible(false);
	object->setPointSize(0.0f);
	object->setLineWidth(3.0f);
	object->setLabelVisible(false);
	return object;
}

void AnatomicalStructureVisualiser::updateGlArrow(const std::string& key, const Eigen::Vector4d& plane, GlArrow& object,
	DataComponentList& components, const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner,
	const Properties& attributes)
{
	const Properties style = ElementStyle::resolve(components, owner, ContentType::Planes, key, attributes, pseudoClasses);
	const std::optional<std::pair<Eigen::Vector3d, double>> form = normalForm(key, plane);
	object.setVisible(form && ElementStyle::read(style, "visibility", true));
	if (!object.visible())
		return;
	const Eigen::Vector3d& n = form->first;
	const Eigen::Vector3d anchor = planeAnchor(owner, arrowAnchorReported);
	const Eigen::Vector3d foot = anchor - (n.dot(anchor) + form->second) * n;
	setColorAndAlpha(object, ElementStyle::color(style, "color"));
	object.setLabelVisible(ElementStyle::read(style, "show_label_text", false));
	object.setPoints({foot, foot + ElementStyle::read(style, "plane_normal_length", 10.0) * n});
}
}
