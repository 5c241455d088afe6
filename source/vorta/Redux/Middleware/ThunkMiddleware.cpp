#include "vorta/Redux/Middleware/ThunkMiddleware.h"

namespace ferrow {

AppStore::Middleware ThunkMiddleware::make()
{
    return [](const Dispatch &dispatch, const GetState &getState, const Dispatch &next) -> Dispatch {
        return [dispatch, getState, next](Action action) {
            if (const auto *thunk = std::get_if<Thunk>(&action)) {
                if (thunk->body)
                    thunk->body(dispatch, getState);
                return;
            }
            next(std::move(action));
        };
    };
}

} // namespace ferrow
