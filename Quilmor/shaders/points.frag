// Square points fill their sprite; round ones (ROUND) keep the disc inside it. A set in one
// colour takes it from uColor: a colour per point (VERTEX_COLOR) costs the software
// renderer a third more time.
#ifdef VERTEX_COLOR
in vec4 vColor;
#else
uniform vec4 uColor;
#endif
out vec4 FragColor;

void main() {
#ifdef ROUND
  vec2 d = gl_PointCoord - vec2(0.5);
  if (dot(d, d) > 0.25) discard;
#endif
#ifdef VERTEX_COLOR
  FragColor = vColor;
#else
  FragColor = uColor;
#endif
}
