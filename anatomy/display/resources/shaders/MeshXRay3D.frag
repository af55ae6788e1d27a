// X-ray look of a mesh in 3D views: surface seen edge-on is opaque, surface facing the viewer
// fades out, so that what lies inside shows through. The vertex stage writes the view-space
// normal and position of the surface.

in vec3 v_normal;
in vec3 v_position;

uniform vec4 u_color;
// Sharpness of the rim: 1 fades linearly with the angle, larger values thin the rim.
uniform float u_exponent;

out vec4 fragColor;

void main()
{
	vec3 toEye = normalize(-v_position);
	float normalLength = length(v_normal);
	vec3 n = normalLength > 0.0 ? v_normal / normalLength : toEye;
	float facing = abs(dot(n, toEye));
	float rim = pow(1.0 - facing, max(u_exponent, 1e-3));
	fragColor = vec4(u_color.rgb, u_color.a * rim);
}
