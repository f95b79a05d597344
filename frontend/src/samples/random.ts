// The generator of the sample's history: Park–Miller, so that every generation draws the same days.
export function parkMiller(state = 7): () => number {
  let s = state;
  return () => {
    s = (s * 16807) % 2147483647;
    return s / 2147483647;
  };
}
