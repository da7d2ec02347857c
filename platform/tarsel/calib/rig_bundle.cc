/*
 * Builds one Ceres problem from the wand and board sightings and solves it in place on the
 * caller's RigState. Both residual types place a point in the world, from a wand sample or a board
 * pose, and send it through the same projection that projectPoint offers for plain doubles. Ceres
 * keeps raw pointers into the state's arrays, so those vectors must not be resized while the solve
 * runs. Samples whose used flag is false are left out, and cameras without a sighting in the
 * remaining samples keep their values.
 */
#include "rig_bundle.h"

#include <ceres/ceres.h>
#include <ceres/product_manifold.h>
#include <ceres/rotation.h>
#include <ceres/sphere_manifold.h>

#include <cmath>

namespace tarsel::detail {
namespace {

// World point → pixel through the lens model of docs/camera-model.md.
template <typename T>
bool project(const T* camera, const T* lens, const T* world, T* pixel) {
    T p[3];
    ceres::AngleAxisRotatePoint(camera, world, p);
    p[0] += camera[3];
    p[1] += camera[4];
    p[2] += camera[5];
    // Written as a negated comparison so that NaN is refused too. Returning false makes Ceres
    // treat the evaluation as failed and reject the step, instead of dividing by a depth near
    // zero.
    if (!(p[2] > T(1e-9))) return false;
    const T x = p[0] / p[2], y = p[1] / p[2];
    // With k1 = 0.1, k2 = 0, x = 0.5 and y = 0, r2 is 0.25, radial is 1.025 and the radial part of
    // xd is 0.5125.
    const T r2 = x * x + y * y, radial = T(1) + r2 * (lens[4] + r2 * lens[5]);
    const T xd = x * radial + T(2) * lens[6] * x * y + lens[7] * (r2 + T(2) * x * x);
    const T yd = y * radial + lens[6] * (r2 + T(2) * y * y) + T(2) * lens[7] * x * y;
    pixel[0] = lens[0] * xd + lens[2];
    pixel[1] = lens[1] * yd + lens[3];
    return true;
}

// One ball of one wand sample in one camera. The ball lies at centre ∓ length/2 · direction.
struct WandBallResidual {
    double u, v, side;  // side: -0.5 for ball a, +0.5 for ball b
    template <typename T>
    bool operator()(const T* camera, const T* lens, const T* wand, const T* length, T* r) const {
        // For a centre at x = 0, direction (1, 0, 0) and length 500, ball a lands at x = -250 and
        // ball b at x = +250. The length is a parameter block shared by the samples, so it can be
        // held or refined as one number.
        const T world[3] = {wand[0] + T(side) * length[0] * wand[3], wand[1] + T(side) * length[0] * wand[4],
                            wand[2] + T(side) * length[0] * wand[5]};
        T px[2];
        if (!project(camera, lens, world, px)) return false;
        r[0] = px[0] - T(u);
        r[1] = px[1] - T(v);
        return true;
    }
};

// One board corner in one camera; the corner at (X, Y, 0) in the board's frame.
struct BoardCornerResidual {
    double u, v, bx, by;
    template <typename T>
    bool operator()(const T* camera, const T* lens, const T* board, T* r) const {
        const T local[3] = {T(bx), T(by), T(0)};
        T world[3];
        ceres::AngleAxisRotatePoint(board, local, world);
        for (int k = 0; k < 3; ++k) world[k] += board[3 + k];
        T px[2];
        if (!project(camera, lens, world, px)) return false;
        r[0] = px[0] - T(u);
        r[1] = px[1] - T(v);
        return true;
    }
};

// The given intrinsics as a prior: each parameter's distance from its value over its deviation.
struct LensPrior {
    std::array<double, 8> value, sigma;
    template <typename T>
    bool operator()(const T* lens, T* r) const {
        // The deviations are divisors and must not be zero; RigCalibrationOptions::check refuses
        // priors that are not positive when intrinsics are refined.
        for (int k = 0; k < 8; ++k) r[k] = (lens[k] - T(value[k])) / T(sigma[k]);
        return true;
    }
};

}  // namespace

bool projectPoint(const std::array<double, 6>& camera, const std::array<double, 8>& lens, const double* world,
                  double* pixel) {
    return project(camera.data(), lens.data(), world, pixel);
}

BundleSummary adjustRig(const RigObservations& obs, const BundleSettings& settings, RigState* state) {
    // The loss and the manifold are shared by many blocks and owned here.
    ceres::Problem::Options po;
    // Without these two settings the problem would delete the loss and manifold below, which live
    // on the stack. The cost functions are still owned and deleted by the problem.
    po.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    po.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem adjusted(po);
    // Beyond robustLossPx the cost grows linearly: with a bound of 1, a 5 px error counts 2 * 5 -
    // 1 = 9 instead of 25, so a mismatched ball pulls less on the rig.
    ceres::HuberLoss lossFunction(settings.robustLossPx);
    ceres::HuberLoss* loss = &lossFunction;

    using WandManifold = ceres::ProductManifold<ceres::EuclideanManifold<3>, ceres::SphereManifold<3>>;
    WandManifold wandManifold;
    auto* order = new ceres::ParameterBlockOrdering;
    const int cameras = static_cast<int>(state->cameras.size());
    std::vector<bool> cameraUsed(cameras, false);

    for (size_t s = 0; s < obs.wand.size(); ++s) {
        if (!state->wandUsed[s]) continue;
        double* wand = state->wand[s].data();
        for (const WandSighting& w : obs.wand[s].sightings) {
            for (int ball = 0; ball < 2; ++ball) {
                const TsBoardPoint& p = ball == 0 ? w.a : w.b;
                auto* cost = new ceres::AutoDiffCostFunction<WandBallResidual, 2, 6, 8, 6, 1>(
                    new WandBallResidual{p.x, p.y, ball == 0 ? -0.5 : 0.5});
                adjusted.AddResidualBlock(cost, loss, state->cameras[w.camera].data(),
                                          state->lenses[w.camera].data(), wand, &state->wandLength);
            }
            cameraUsed[w.camera] = true;
        }
        // Steps move the centre freely and turn the direction on the unit sphere, so six numbers
        // have five degrees of freedom and the direction cannot absorb a change of length.
        adjusted.SetManifold(wand, &wandManifold);
        // Group 0 is eliminated first by the Schur complement. That needs blocks which share no
        // residual with each other, as holds for wand samples and board poses; what they have in
        // common goes into group 1.
        order->AddElementToGroup(wand, 0);
    }
    const int iw = settings.innerCorners.width;
    for (size_t s = 0; s < obs.boards.size(); ++s) {
        if (!state->boardUsed[s]) continue;
        double* board = state->boards[s].data();
        for (const BoardSighting& b : obs.boards[s].sightings) {
            for (size_t k = 0; k < b.corners.size(); ++k) {
                const double bx = static_cast<double>(k % iw) * settings.squareSize;
                const double by = static_cast<double>(k / iw) * settings.squareSize;
                auto* cost = new ceres::AutoDiffCostFunction<BoardCornerResidual, 2, 6, 8, 6>(
                    new BoardCornerResidual{b.corners[k].x, b.corners[k].y, bx, by});
                adjusted.AddResidualBlock(cost, loss, state->cameras[b.camera].data(),
                                          state->lenses[b.camera].data(), board);
            }
            cameraUsed[b.camera] = true;
        }
        order->AddElementToGroup(board, 0);
    }
    for (int c = 0; c < cameras; ++c) {
        if (!cameraUsed[c]) continue;
        double* lens = state->lenses[c].data();
        order->AddElementToGroup(state->cameras[c].data(), 1);
        order->AddElementToGroup(lens, 1);
        if (settings.refineIntrinsics) {
            LensPrior prior;
            // The prior copies the values now, because the solver overwrites lens in place.
            for (int k = 0; k < 8; ++k) prior.value[k] = lens[k];
            // With fx = 1000 and focalPrior = 0.02 the deviation is 20 px, so a shift of 20 px
            // costs as much as a residual of one.
            prior.sigma = {settings.focalPrior * lens[0], settings.focalPrior * lens[1],
                           settings.principalPriorPx,     settings.principalPriorPx,
                           settings.distortionPrior,      settings.distortionPrior,
                           settings.distortionPrior,      settings.distortionPrior};
            adjusted.AddResidualBlock(new ceres::AutoDiffCostFunction<LensPrior, 8, 8>(new LensPrior(prior)),
                                      nullptr, lens);
        } else {
            adjusted.SetParameterBlockConstant(lens);
        }
    }
    // Moving all cameras and points together leaves the residuals unchanged; one fixed camera
    // removes that freedom.
    if (settings.referenceCamera >= 0 && settings.referenceCamera < cameras &&
        cameraUsed[settings.referenceCamera])
        adjusted.SetParameterBlockConstant(state->cameras[settings.referenceCamera].data());
    // The length is a block of the problem only if some wand residual was added, and Ceres aborts
    // when asked to fix a block it does not know.
    if (adjusted.HasParameterBlock(&state->wandLength)) {
        order->AddElementToGroup(&state->wandLength, 1);
        if (!settings.wandLengthFree) adjusted.SetParameterBlockConstant(&state->wandLength);
    }

    ceres::Solver::Options so;
    so.linear_solver_type = ceres::DENSE_SCHUR;
    // The options take ownership of the ordering allocated above.
    so.linear_solver_ordering.reset(order);
    so.max_num_iterations = settings.maxIterations;
    so.function_tolerance = 1e-10;
    so.gradient_tolerance = 1e-12;
    so.parameter_tolerance = 1e-10;
    so.logging_type = ceres::SILENT;
    so.num_threads = settings.threads;
    ceres::Solver::Summary summary;
    ceres::Solve(so, &adjusted, &summary);
    BundleSummary out;
    // Stopping at the iteration limit with a usable solution counts as converged too, so the
    // caller judges the quality by the reprojection errors.
    out.converged = summary.termination_type == ceres::CONVERGENCE ||
                    (summary.termination_type == ceres::NO_CONVERGENCE && summary.IsSolutionUsable());
    // The list includes the evaluation of the starting point, so the count is one more than the
    // steps tried.
    out.iterations = static_cast<int>(summary.iterations.size());
    return out;
}

}  // namespace tarsel::detail
