#version 330 core
// Square points fill their sprite; round ones keep the disc inside it.
in vec4 vColor;
uniform bool uRound;
out vec4 FragColor;

void main() {
  if (uRound) {
    vec2 d = gl_PointCoord - vec2(0.5);
    if (dot(d, d) > 0.25) discard;
  }
  FragColor = vColor;
}
