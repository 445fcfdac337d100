// A point of a point set: its place, and its size in pixels. The viewer puts the version
// line and the variant's defines (VERTEX_COLOR) in front.
layout(location = 0) in vec3 aPosition;
uniform mat4 uMVP;
uniform float uPointSize;
#ifdef VERTEX_COLOR
layout(location = 1) in vec4 aColor;
out vec4 vColor;
#endif

void main() {
  gl_Position = uMVP * vec4(aPosition, 1.0);
  gl_PointSize = uPointSize;
#ifdef VERTEX_COLOR
  vColor = aColor;
#endif
}
