// Displacement field of an image warp. Every texel receives T(x) - x, x being the texel's world
// position and T the blend of the warp samples' local affine maps: each sample proposes
// M_k * (x + d) and weighs 1 / r^4, r = |p - x| held within [1e-4, 1000]. The CPU evaluation of
// the same blend (mapForward) is the reference: change both together.
//
// NUM_STRUCTURES, the number of sample groups and so of matrices, is defined by the caller.

layout(std430) readonly buffer Input0
{
	vec4 positions[];  // x, y, z, group index
};
layout(std430) readonly buffer Input1
{
	vec4 displacements[];  // dx, dy, dz, 1
};

uniform int u_bufferSize;
uniform mat4 u_textureToWorldMatrix;
uniform mat4 u_matrices[NUM_STRUCTURES];

in vec3 texCoord;
out vec4 displacement;

void main()
{
	vec3 x = (u_textureToWorldMatrix * vec4(texCoord, 1.0)).xyz;
	vec3 sum = vec3(0.0);
	float weightSum = 0.0;
	for (int i = 0; i < u_bufferSize; ++i)
	{
		vec4 p = positions[i];
		float r = clamp(distance(p.xyz, x), 1e-4, 1000.0);
		float r2 = r * r;
		float w = 1.0 / (r2 * r2);
		// The group index is truncated as on the CPU; a bad one must not read past the array.
		int k = clamp(int(p.w), 0, NUM_STRUCTURES - 1);
		sum += w * (u_matrices[k] * vec4(x + displacements[i].xyz, 1.0)).xyz;
		weightSum += w;
	}
	displacement = vec4(sum / weightSum - x, 0.0);
}
