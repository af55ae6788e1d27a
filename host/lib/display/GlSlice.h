#pragma once

#include "host/core/SignalReceiver.h"

#include <Eigen/Core>

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

namespace Kestrion
{
class Data;
class DisplayOptions2d;

/// The plane a slice view shows and the image layers drawn on it.
///
/// One flag says what the slice is: a cut through 3D space (true), or the plane of 2D images
/// (false). Layers are (data, 2D display options) pairs, drawn in list order (the last on top);
/// the slice does not own them, and a data object that goes takes its layers with it. Options that
/// were the data's own component follow its component list: when that component is removed or
/// replaced, the layer takes the data's current `DisplayOptions2d` (null: the defaults). Objects
/// are shown within half the thickness of the plane.
class GlSlice : public SignalReceiver
{
public:
	using Layer = std::pair<const Data*, const DisplayOptions2d*>;

	enum class Orientation
	{
		Axial,
		Coronal,
		Sagittal
	};

	explicit GlSlice(bool is3d = true);

	bool is3d() const { return m_is3d; }

	/// A copy of the layer list.
	std::vector<Layer> data() const { return m_layers; }
	/// Replaces the layer list.
	void setData(const std::vector<Layer>& layers);
	/// How often `setData` was called.
	std::size_t setDataCount() const { return m_setDataCount; }

	/// Places the plane through `center` facing `towardsEye`, with `up` at the top of the view
	/// and `height` millimetres shown from top to bottom (a height of 0 or less keeps the current
	/// one). A non-finite value, a zero direction or an `up` along `towardsEye` is refused: false,
	/// with an error, and the plane stays where it was.
	bool setGeometry(const Eigen::Vector3d& center, const Eigen::Vector3d& towardsEye, const Eigen::Vector3d& up, double height);
	/// The standard views of the patient axes (x left, y posterior, z head): axial seen from the
	/// feet with anterior up, coronal from the front, sagittal from the left, both with the head up.
	void setOrientation(Orientation orientation, const Eigen::Vector3d& center, double height);
	const Eigen::Vector3d& center() const { return m_center; }
	const Eigen::Vector3d& towardsEye() const { return m_towardsEye; }
	const Eigen::Vector3d& up() const { return m_up; }
	double height() const { return m_height; }
	/// The depth around the plane within which objects are shown. A non-finite thickness is
	/// refused: false, with an error; one of 0 or less keeps the current one.
	bool setThickness(double thickness);
	double thickness() const { return m_thickness; }

private:
	void followComponents(const Data* data);

	bool m_is3d;
	std::vector<Layer> m_layers;
	/// The options of layers that are their data's own component, which the data's list may destroy.
	std::set<const DisplayOptions2d*> m_componentOptions;
	std::size_t m_setDataCount = 0;
	Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
	Eigen::Vector3d m_towardsEye = Eigen::Vector3d::UnitZ();
	Eigen::Vector3d m_up = Eigen::Vector3d::UnitY();
	double m_height = 100.0;
	double m_thickness = 2.0;
};
}
