#pragma once

namespace Cindral {

/// Base of the guards that run a clean-up call when they go out of scope,
/// unless dismissed.  A guard's destructor never throws.
class ScopeGuardImplBase {
public:
  void dismiss() const { dismissed = true; }

protected:
  ScopeGuardImplBase() : dismissed(false) {}
  ScopeGuardImplBase(const ScopeGuardImplBase& other) : dismissed(other.dismissed) {
    other.dismiss();
  }
  ~ScopeGuardImplBase() {}
  ScopeGuardImplBase& operator=(const ScopeGuardImplBase&) = delete;

  /// Runs the guard's call unless it was dismissed, swallowing any exception.
  template <typename GuardT>
  static void safe_run(GuardT& guard) {
    try {
      if (!guard.dismissed)
        guard.run();
    } catch (...) {
    }
  }

  mutable bool dismissed;
};

/// Guards declared as `const ScopeGuard&` keep the temporary they bind alive.
typedef const ScopeGuardImplBase& ScopeGuard;

/// Calls `fun(p1, p2)` on scope exit.
template <typename F, typename P1, typename P2>
class ScopeGuardImpl2 : public ScopeGuardImplBase {
public:
  ScopeGuardImpl2(const F& fun, const P1& p1, const P2& p2) : m_fun(fun), m_p1(p1), m_p2(p2) {}
  ~ScopeGuardImpl2() { safe_run(*this); }

  void run() { m_fun(m_p1, m_p2); }

private:
  F m_fun;
  const P1 m_p1;
  const P2 m_p2;
};

template <typename F, typename P1, typename P2>
inline ScopeGuardImpl2<F, P1, P2> make_guard(F fun, P1 p1, P2 p2) {
  return ScopeGuardImpl2<F, P1, P2>(fun, p1, p2);
}

/// Calls `(obj.*mem_fun)(p1)` on scope exit.
template <class Obj, typename MemFun, typename P1>
class ObjScopeGuardImpl1 : public ScopeGuardImplBase {
public:
  ObjScopeGuardImpl1(Obj& obj, MemFun mem_fun, const P1& p1)
      : m_obj(obj), m_mem_fun(mem_fun), m_p1(p1) {}
  ~ObjScopeGuardImpl1() { safe_run(*this); }

  void run() { (m_obj.*m_mem_fun)(m_p1); }

private:
  Obj& m_obj;
  MemFun m_mem_fun;
  const P1 m_p1;
};

template <class Obj, typename MemFun, typename P1>
inline ObjScopeGuardImpl1<Obj, MemFun, P1> make_obj_guard(Obj& obj, MemFun mem_fun, P1 p1) {
  return ObjScopeGuardImpl1<Obj, MemFun, P1>(obj, mem_fun, p1);
}

} // namespace Cindral
