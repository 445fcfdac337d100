// The wire-frame in one colour, the material's grey.
uniform vec4 uColor;
out vec4 FragColor;

void main() {
  FragColor = uColor;
}
