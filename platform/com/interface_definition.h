/*
 * Expands one method list several times, so that the C++ class, the descriptors and the proxy
 * cannot drift apart. Each descriptor carries a member pointer and a list of parameter kinds, from
 * which the templates instantiate a stub for bus calls and, where the kinds allow it, an entry for
 * IDispatch::Invoke. build_interface_info gathers these function pointers into a method table,
 * which a namespace-scope variable registers during static initialisation. On the calling side,
 * the proxy methods hand the same descriptors to remote_call. A base interface must be described
 * before the interfaces derived from it, and the macros must be used at global scope because they
 * open namespace qlx::com themselves.
 */
#pragma once
// The one source of an interface: a list of methods with typed, named parameters, from which
// the C++ interface class (methods in slot order), its identifier, its proxy, its stub table,
// its IDispatch entries and its bus introspection are all generated.
//
// A definition is an X-macro listing the methods; each method is its name followed by its
// parameters as (kind, name) pairs (kinds in interface_params.h):
//
//   #define QLX_IEXAMPLE_METHODS(M)
//     M(GetCount, (Out<int32_t>, count))
//     M(SetName, (In<BSTR>, name), (In<int16_t>, flags))
//   QLX_COM_INTERFACE(IExample, IUnknown, "Kelvrad.Example.IExample",
//                     0x12345678, 0x1234, 0x1234, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
//                     QLX_IEXAMPLE_METHODS)
//
// declares IID_IExample and `struct IExample : IUnknown` with
//   virtual HRESULT GetCount(int32_t* count) = 0;
//   virtual HRESULT SetName(BSTR name, int16_t flags) = 0;
// A dual interface names IDispatch (or another dual interface) as its base. The bus interface
// of a COM interface lists every method from slot 3 on, inherited ones included, so that a
// call always runs through the vtable of the interface the caller holds.
#include <cctype>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/interface_info.h"
#include "platform/com/interface_params.h"
#include "platform/com/interface_traits.h"
#include "platform/com/proxy.h"

namespace qlx::com {

// The method descriptors an interface declares itself (generated).
template <class Itf>
struct InterfaceMethods;

// Contributes no methods, so QueryInterface, AddRef and Release get neither stubs nor table
// entries; this is why describe_methods starts at slot 3.
template <>
struct InterfaceMethods<IUnknown> {
  using list = dsl::TypeList<>;
};

namespace dsl {

// Keeps the order of both lists, A before B, on which the slot numbers depend.
template <class A, class B>
struct Concat;
template <class... A, class... B>
struct Concat<TypeList<A...>, TypeList<B...>> {
  using type = TypeList<A..., B...>;
};

// Removes the void that QLX_COM_DESCRIBE_INTERFACE puts in front of the list entries, each of
// which begins with a comma. TypeList<void, GetCount, SetName> becomes TypeList<GetCount,
// SetName>, and a list without methods is still well formed.
template <class L>
struct DropFirst;
template <class F, class... R>
struct DropFirst<TypeList<F, R...>> {
  using type = TypeList<R...>;
};

// Walks up the base chain and puts the inherited methods first, as the vtable does. The position
// in the list plus 3 is therefore the slot: for the IExample above, GetCount gets 3 and SetName 4.
template <class Itf>
struct AllMethods {
  using type = typename Concat<typename AllMethods<typename InterfaceTraits<Itf>::base>::type,
                               typename InterfaceMethods<Itf>::list>::type;
};
// Ends the recursion at the interface whose traits name void as its base.
template <>
struct AllMethods<void> {
  using type = TypeList<>;
};

template <class L>
struct Size;
template <class... T>
struct Size<TypeList<T...>> {
  static constexpr size_t value = sizeof...(T);
};

}  // namespace dsl

namespace detail {

template <class Self, class Desc, class... Tags, size_t... I>
HRESULT stub_call(IUnknown* p, wire::Reader& in, wire::Writer& out, dsl::TypeList<Tags...>*,
                  std::index_sequence<I...>) {
  using namespace dsl;
  // Value-initialised because the failure path destroys every element, including those that were
  // never read.
  std::tuple<typename Param<Tags>::storage...> st{};
  uint32_t nulls = 0;
  HRESULT hr = in.basic('u', &nulls);
  // The fold reads from left to right, matching the order of the values in the request, and stops
  // at the first failure with hr holding it. Each kind also receives the whole tuple, but elements
  // further right have not been read yet at that point.
  if (SUCCEEDED(hr)) {
    (void)((SUCCEEDED(hr =
                          Param<Tags>::read_request(in, std::get<I>(st), st, (nulls >> I) & 1u))) &&
           ...);
  }
  // A separate pass after all reads, so that a parameter can be prepared from a value that stands
  // later in the list.
  if (SUCCEEDED(hr)) {
    (void)((SUCCEEDED(hr = Param<Tags>::prepare(std::get<I>(st), st, (nulls >> I) & 1u))) && ...);
  }
  if (FAILED(hr)) {
    (Param<Tags>::destroy(std::get<I>(st)), ...);
    return hr;
  }
  // An unchecked cast: p must be a pointer of exactly the interface this stub was generated for,
  // or the call goes through the wrong vtable.
  Self* self = static_cast<Self*>(p);
  // The context is optional. Its two notifications enclose only the method itself, not the
  // decoding before it or the writing of the reply.
  if (in.context()) in.context()->method_starts();
  const HRESULT result =
      (self->*Desc::member)(Param<Tags>::pass(std::get<I>(st), (nulls >> I) & 1u)...);
  if (in.context()) in.context()->method_ended(result);
  // From here hr tracks the writing of the reply, while the method's own result travels inside it.
  // The out values are written even when the method failed, so the reply keeps the same layout.
  hr = out.basic('i', result);
  if (SUCCEEDED(hr)) {
    (void)((SUCCEEDED(hr =
                          Param<Tags>::write_reply(out, std::get<I>(st), st, (nulls >> I) & 1u))) &&
           ...);
  }
  // Called even after a failed write, since it receives hr, and its answer becomes the stub's
  // result. It runs before the storage is destroyed.
  if (out.context()) hr = out.context()->reply_written(hr);
  (Param<Tags>::destroy(std::get<I>(st)), ...);
  return hr;
}

// Gives stub_call the plain StubFunction signature. The null TypeList pointer is never
// dereferenced; it only lets the compiler deduce the parameter kinds.
template <class Self, class Desc>
HRESULT stub_entry(IUnknown* p, wire::Reader& in, wire::Writer& out) {
  using Params = typename Desc::params;
  return stub_call<Self, Desc>(p, in, out, static_cast<Params*>(nullptr),
                               std::make_index_sequence<dsl::Size<Params>::value>{});
}

// The counterpart of stub_call for Invoke: values come from c.args, which must already be in
// parameter order, and there is no null mask.
template <class Self, class Desc, class... Tags, size_t... I>
HRESULT dispatch_call(IUnknown* p, DispatchCall& c, dsl::TypeList<Tags...>*,
                      std::index_sequence<I...>) {
  using namespace dsl;
  std::tuple<typename Param<Tags>::storage...> st{};
  HRESULT hr = S_OK;
  // Remembers which parameter stopped the conversion. If the third one fails, failed is 2 and
  // c.positions[2] gives its index in rgvarg, which differs from the parameter index because
  // Invoke passes arguments in reverse order.
  size_t failed = 0;
  (void)((SUCCEEDED(hr = Param<Tags>::from_dispatch(c.args[I], std::get<I>(st))) ||
          ((failed = I), false)) &&
         ...);
  if (FAILED(hr)) {
    if (c.arg_error) *c.arg_error = c.positions[failed];
    (Param<Tags>::destroy(std::get<I>(st)), ...);
    return hr;
  }
  Self* self = static_cast<Self*>(p);
  // Set before the call so that the caller can tell an HRESULT from the method itself from a
  // conversion failure, as both come back through the same return value.
  c.called = true;
  const HRESULT result = (self->*Desc::member)(Param<Tags>::pass(std::get<I>(st), false)...);
  // Unlike the bus reply, out values are handed back only on success. The comma fold visits every
  // parameter, and the outcome of the conversions does not alter the result.
  if (SUCCEEDED(result)) (Param<Tags>::to_dispatch(std::get<I>(st), c.args[I], c.result), ...);
  (Param<Tags>::destroy(std::get<I>(st)), ...);
  return result;
}

template <class Self, class Desc>
HRESULT dispatch_entry(IUnknown* p, DispatchCall& c) {
  using Params = typename Desc::params;
  return dispatch_call<Self, Desc>(p, c, static_cast<Params*>(nullptr),
                                   std::make_index_sequence<dsl::Size<Params>::value>{});
}

// A fold over no parameters is true, so a method without parameters qualifies; a single unsuitable
// kind excludes the whole method.
template <class... Tags>
constexpr bool all_dispatchable(dsl::TypeList<Tags...>*) {
  return (dsl::Param<Tags>::dispatchable && ...);
}

// Records each parameter and appends its signatures to those of the method, in declaration order.
// The caller must have set the leading parts of both signatures already.
template <class... Tags>
void describe_params(MethodInfo& m, [[maybe_unused]] const char* const* names,
                     dsl::TypeList<Tags...>*) {
  [[maybe_unused]] size_t i = 0;
  (
      [&] {
        ParamInfo p;
        // A null pointer must not be assigned to a std::string, so it is replaced by an empty
        // name.
        p.name = names[i] ? names[i] : "";
        p.in = dsl::Param<Tags>::in;
        p.out = dsl::Param<Tags>::out;
        dsl::Param<Tags>::in_signature(p.in_signature);
        dsl::Param<Tags>::out_signature(p.out_signature);
        m.in_signature += p.in_signature;
        m.out_signature += p.out_signature;
        // Moves p away, so the signatures have to be appended to the method's before this.
        m.params.push_back(std::move(p));
        ++i;
      }(),
      ...);
}

template <class L>
struct LastIsOut : std::false_type {};
template <class... Tags>
struct LastIsOut<dsl::TypeList<Tags...>> {
  // The empty list needs its own branch: sizeof...(Tags) - 1 would wrap around and tuple_element_t
  // would not compile.
  static constexpr bool value = [] {
    if constexpr (sizeof...(Tags) == 0) {
      return false;
    } else {
      using Last = std::tuple_element_t<sizeof...(Tags) - 1, std::tuple<Tags...>>;
      // A parameter that is both in and out does not count, because the caller has to supply a
      // value for it.
      return dsl::Param<Last>::out && !dsl::Param<Last>::in;
    }
  }();
};

template <class Self, class Desc>
MethodInfo describe_method(uint32_t slot) {
  using Params = typename Desc::params;
  MethodInfo m;
  m.name = Desc::name;
  m.dispatch_name = m.name;
  m.slot = slot;
  // These prefixes stand for the null mask that stub_call reads first and the HRESULT that it
  // writes first; change them only together with it.
  m.in_signature = "u";
  m.out_signature = "i";
  describe_params(m, Desc::arg_names, static_cast<Params*>(nullptr));
  // Appended after describe_params because the error information forms the tail of the reply,
  // behind the out values.
  m.out_signature += kErrorInfoSignature;
  // Instantiated for Self and not for the declaring interface, so an inherited method gets its own
  // stub for each derived interface, matching the cast in stub_call.
  m.stub = &stub_entry<Self, Desc>;
  // IDispatch's own methods are part of a dual interface's table but must not be callable through
  // Invoke. As a compile-time condition this also avoids instantiating dispatch_entry for kinds
  // that do not support it.
  if constexpr (!std::is_same_v<typename Desc::interface, IDispatch> &&
                all_dispatchable(static_cast<Params*>(nullptr))) {
    // DispatchCall holds fixed arrays of kMaxParams elements, which dispatch_call indexes without
    // a check.
    if constexpr (dsl::Size<Params>::value <= DispatchCall::kMaxParams) {
      m.dispatch = &dispatch_entry<Self, Desc>;
    }
  }
  m.has_retval = LastIsOut<Params>::value;
  return m;
}

template <class Self, class... Descs>
void describe_methods(InterfaceInfo& info, dsl::TypeList<Descs...>*) {
  // Slots 0 to 2 belong to IUnknown. The comma fold runs from left to right, so the increments
  // follow the list order.
  uint32_t slot = 3;
  (info.methods.push_back(describe_method<Self, Descs>(slot++)), ...);
}

// Assigns dispatch identifiers (1, 2, ... in slot order; a property's get and put share one)
// to the methods that IDispatch reaches.
void assign_dispatch_ids(InterfaceInfo& info);

// Itf is passed as the leaf as well, and every ProxyImpl level hands it on to its base, so the
// whole chain knows the most derived interface. The caller receives a raw pointer to a new object.
template <class Itf>
ProxyObject* make_proxy(ProxyManager& manager) {
  return new ProxyImpl<Itf, Itf>(manager);
}

template <class Itf>
const InterfaceInfo& build_interface_info(const char* name, const char* bus_name) {
  // Built once, on the first call, with thread-safe initialisation; later calls ignore their
  // arguments. The object keeps its address, so derived descriptions and the registry can hold
  // pointers to it.
  static InterfaceInfo info = [&] {
    InterfaceInfo i;
    i.iid = InterfaceTraits<Itf>::iid;
    i.name = name;
    i.bus_name = bus_name;
    // Asking for the base through info() builds it on demand, so the result does not depend on the
    // order in which static variables are initialised.
    i.base = &InterfaceTraits<typename InterfaceTraits<Itf>::base>::info();
    i.dual = implements<Itf>(IID_IDispatch);
    // Must fill the table before assign_dispatch_ids, which numbers the methods found there.
    describe_methods<Itf>(i, static_cast<typename dsl::AllMethods<Itf>::type*>(nullptr));
    assign_dispatch_ids(i);
    i.make_proxy = &make_proxy<Itf>;
    return i;
  }();
  return info;
}

}  // namespace detail
}  // namespace qlx::com

// --- preprocessor machinery ---

#define QLX_PP_CAT(a, b) QLX_PP_CAT_I(a, b)
// The extra step expands the arguments before they are pasted; with ## applied directly,
// QLX_PP_NARGS would be joined as a name instead of being replaced by its count.
#define QLX_PP_CAT_I(a, b) a##b
#define QLX_PP_STR(x) QLX_PP_STR_I(x)
#define QLX_PP_STR_I(x) #x
// Function-like so that it can be passed on as the separator S; a bare comma would split the
// argument list.
#define QLX_PP_COMMA() ,
// The arguments push the descending numbers to the right, and the 17th item is the answer. With
// two arguments that item is 2; with none, __VA_OPT__ drops the comma and it is 0.
#define QLX_PP_NARGS(...) \
  QLX_PP_NARGS_I(__VA_OPT__(__VA_ARGS__, ) 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define QLX_PP_NARGS_I(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, \
                       ...)                                                                      \
  N
// M(index, element) for each element, separated by S().
#define QLX_PP_FOR(M, S, ...) QLX_PP_CAT(QLX_PP_FOR_, QLX_PP_NARGS(__VA_ARGS__))(M, S, __VA_ARGS__)
// Handles methods without parameters: no element and no separator.
#define QLX_PP_FOR_0(M, S, ...)
#define QLX_PP_FOR_1(M, S, a) M(0, a)
#define QLX_PP_FOR_2(M, S, a, b) QLX_PP_FOR_1(M, S, a) S() M(1, b)
// Each step expands the previous one and adds a separator and the last element, here giving M(0,
// a) S() M(1, b) S() M(2, c).
#define QLX_PP_FOR_3(M, S, a, b, c) QLX_PP_FOR_2(M, S, a, b) S() M(2, c)
#define QLX_PP_FOR_4(M, S, a, b, c, d) QLX_PP_FOR_3(M, S, a, b, c) S() M(3, d)
#define QLX_PP_FOR_5(M, S, a, b, c, d, e) QLX_PP_FOR_4(M, S, a, b, c, d) S() M(4, e)
#define QLX_PP_FOR_6(M, S, a, b, c, d, e, f) QLX_PP_FOR_5(M, S, a, b, c, d, e) S() M(5, f)
#define QLX_PP_FOR_7(M, S, a, b, c, d, e, f, g) QLX_PP_FOR_6(M, S, a, b, c, d, e, f) S() M(6, g)
#define QLX_PP_FOR_8(M, S, a, b, c, d, e, f, g, h) \
  QLX_PP_FOR_7(M, S, a, b, c, d, e, f, g) S() M(7, h)
#define QLX_PP_FOR_9(M, S, a, b, c, d, e, f, g, h, i) \
  QLX_PP_FOR_8(M, S, a, b, c, d, e, f, g, h) S() M(8, i)
#define QLX_PP_FOR_10(M, S, a, b, c, d, e, f, g, h, i, j) \
  QLX_PP_FOR_9(M, S, a, b, c, d, e, f, g, h, i) S() M(9, j)
#define QLX_PP_FOR_11(M, S, a, b, c, d, e, f, g, h, i, j, k) \
  QLX_PP_FOR_10(M, S, a, b, c, d, e, f, g, h, i, j) S() M(10, k)
// The longest list supported. A method with 13 parameters would name QLX_PP_FOR_13, which is not
// defined, and fail to compile.
#define QLX_PP_FOR_12(M, S, a, b, c, d, e, f, g, h, i, j, k, l) \
  QLX_PP_FOR_11(M, S, a, b, c, d, e, f, g, h, i, j, k) S() M(11, l)

// A parameter is (kind, name).
#define QLX_COM_P_KIND(p) QLX_COM_P_KIND_I p
// Placing the macro name in front of the parenthesised pair turns the pair into its argument list.
// A kind with a comma inside its angle brackets would therefore be split in two.
#define QLX_COM_P_KIND_I(kind, name) kind
#define QLX_COM_P_NAME(p) QLX_COM_P_NAME_I p
#define QLX_COM_P_NAME_I(kind, name) name

#define QLX_COM_PARAM_TAG(i, p) ::qlx::com::dsl::QLX_COM_P_KIND(p)
// arg_t maps the kind to the C++ parameter type, so (Out<int32_t>, count) declares int32_t* count.
#define QLX_COM_PARAM_DECL(i, p) \
  ::qlx::com::dsl::arg_t<::qlx::com::dsl::QLX_COM_P_KIND(p)> QLX_COM_P_NAME(p)
#define QLX_COM_PARAM_NAME(i, p) QLX_COM_P_NAME(p)
#define QLX_COM_PARAM_NAME_STR(i, p) QLX_PP_STR(QLX_COM_P_NAME(p))

#define QLX_COM_DECLARE_METHOD(method, ...) \
  virtual HRESULT method(QLX_PP_FOR(QLX_COM_PARAM_DECL, QLX_PP_COMMA, __VA_ARGS__)) = 0;

// The struct is named after the method and takes its address, so method names must be unique
// within an interface; overloads are not possible. The closing nullptr keeps arg_names from being
// an empty array when there are no parameters.
#define QLX_COM_METHOD_DESCRIPTOR(method, ...)                                                 \
  struct method {                                                                              \
    using interface = Interface;                                                               \
    static constexpr const char* name = #method;                                               \
    static constexpr auto member = &Interface::method;                                         \
    using params =                                                                             \
        ::qlx::com::dsl::TypeList<QLX_PP_FOR(QLX_COM_PARAM_TAG, QLX_PP_COMMA, __VA_ARGS__)>;   \
    static constexpr const char* arg_names[] = {                                               \
        QLX_PP_FOR(QLX_COM_PARAM_NAME_STR, QLX_PP_COMMA, __VA_ARGS__) __VA_OPT__(, ) nullptr}; \
  };

// The comma comes first because the list macro puts nothing between its entries; DropFirst then
// removes the leading void.
#define QLX_COM_LIST_ENTRY(method, ...) , method

// Passes the arguments on unchanged and identifies the method by its descriptor type. The
// this->template form is needed because remote_call comes from a base that depends on a template
// parameter.
#define QLX_COM_PROXY_METHOD(method, ...)                                              \
  HRESULT method(QLX_PP_FOR(QLX_COM_PARAM_DECL, QLX_PP_COMMA, __VA_ARGS__)) override { \
    return this->template remote_call<typename Methods::method>(                       \
        QLX_PP_FOR(QLX_COM_PARAM_NAME, QLX_PP_COMMA, __VA_ARGS__));                    \
  }

// Everything but the C++ class and identifier: descriptors, traits, proxy, registration. Used
// directly for interfaces whose class is declared elsewhere (IDispatch).
#define QLX_COM_DESCRIBE_INTERFACE(Itf, Base, bus_name, METHODS)                                 \
  namespace qlx::com {                                                                           \
  template <>                                                                                    \
  struct InterfaceMethods<::Itf> {                                                               \
    using Interface = ::Itf;                                                                     \
    METHODS(QLX_COM_METHOD_DESCRIPTOR)                                                           \
    using list = typename dsl::DropFirst<dsl::TypeList<void METHODS(QLX_COM_LIST_ENTRY)>>::type; \
  };                                                                                             \
  template <>                                                                                    \
  struct InterfaceTraits<::Itf> {                                                                \
    using base = ::Base;                                                                         \
    static constexpr const IID& iid = ::IID_##Itf;                                               \
    static const InterfaceInfo& info() {                                                         \
      return detail::build_interface_info<::Itf>(#Itf, bus_name);                                \
    }                                                                                            \
  };                                                                                             \
  template <class Leaf>                                                                          \
  class ProxyImpl<::Itf, Leaf> : public ProxyImpl<::Base, Leaf> {                                \
    using Methods = InterfaceMethods<::Itf>;                                                     \
                                                                                                 \
   public:                                                                                       \
    using ProxyImpl<::Base, Leaf>::ProxyImpl;                                                    \
    METHODS(QLX_COM_PROXY_METHOD)                                                                \
  };                                                                                             \
  namespace registration {                                                                       \
  inline const bool Itf##_registered = register_interface(InterfaceTraits<::Itf>::info());       \
  }                                                                                              \
  }

// Declares the identifier IID_<Itf>, the interface class and its description.
#define QLX_COM_INTERFACE(Itf, Base, bus_name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, METHODS) \
  inline constexpr IID IID_##Itf = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};                  \
  struct Itf : Base { /* NOLINT(bugprone-macro-parentheses): a base class */                       \
    METHODS(QLX_COM_DECLARE_METHOD)                                                                \
   protected:                                                                                      \
    ~Itf() override = default;                                                                     \
  };                                                                                               \
  QLX_COM_DESCRIBE_INTERFACE(Itf, Base, bus_name, METHODS)
