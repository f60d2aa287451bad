#pragma once
// The timed gfor loop of gforNBody, shared with the tests that run it at small sizes.
#include <arrayfire.h>

// Forces(i, 0) and Forces(i, 1) = the force on body i of the kBodies bodies at
// Pos (kBodies x 2: x, y) with masses Mas (1 x kBodies): the sum over j != i of
// mi mj (pj - pi) / |pj - pi|^3. The loop over j runs on the host; every
// operation acts on all bodies i at once.
template <int kBodies>
void GforNBodyForces(af::array& Forces, const af::array& Pos, const af::array& Mas) {
  gfor(af::seq i, kBodies) {
    af::array xi = Pos(i, af::seq(0, 0));
    af::array yi = Pos(i, af::seq(1, 1));
    af::array mi = Mas(i);
    af::array fx = af::constant(0, 1, f32);
    af::array fy = af::constant(0, 1, f32);
    for (int j = 0; j < kBodies; j++) {
      af::array xj = Pos(af::seq(j, j), af::seq(0, 0));
      af::array yj = Pos(af::seq(j, j), af::seq(1, 1));
      af::array mj = Mas(af::seq(j, j));
      af::array dx = xj - xi;
      af::array dy = yj - yi;
      af::array r2 = dx * dx + dy * dy;
      // The body itself: the denominator becomes 1 and the factor 0, so its term is exactly 0.
      af::array self = (i == af::constant(static_cast<float>(j), 1, f32));
      af::array den = af::sqrt((r2 * r2) * r2) + self.as(f32);
      af::array f = (mi * mj) / den * (!self).as(f32);
      fx += f * dx;
      fy += f * dy;
    }
    Forces(i, af::seq(0, 0)) = fx;
    Forces(i, af::seq(1, 1)) = fy;
  }
}
