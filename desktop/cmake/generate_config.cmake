# Writes a C++ source with the values of app.config.json and the build-time settings.
# Inputs: CONFIG_JSON, OUTPUT, SERVICE_URL, SERVICE_HOST, SERVICE_WWW_HOST, TARGET_OS, TARGET_ARCH,
# APP_VERSION, LOG_ROTATE_BYTES, LOG_KEEP_FILES.
file(READ "${CONFIG_JSON}" json)

function(get out)
  string(JSON value GET "${json}" ${ARGN})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(cxx_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(string_array out)
  string(JSON n LENGTH "${json}" ${ARGN})
  set(items "")
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      string(JSON item GET "${json}" ${ARGN} ${i})
      cxx_string(q "${item}")
      string(APPEND items "    ${q},\n")
    endforeach()
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

function(bool out)
  string(JSON value GET "${json}" ${ARGN})
  if(value)
    set(${out} "true" PARENT_SCOPE)
  else()
    set(${out} "false" PARENT_SCOPE)
  endif()
endfunction()

foreach(key productName identifier)
  get(v ${key})
  cxx_string(${key} "${v}")
endforeach()
if(NOT APP_VERSION)
  message(FATAL_ERROR "APP_VERSION is not set: the build's version comes from CMake's project")
endif()
cxx_string(version "${APP_VERSION}")
get(v package name)
cxx_string(package_name "${v}")
get(v package description)
cxx_string(package_description "${v}")
foreach(key label url title)
  get(v window ${key})
  cxx_string(window_${key} "${v}")
endforeach()
foreach(key width height minWidth minHeight)
  get(window_${key} window ${key})
endforeach()
bool(window_visible window visible)
bool(window_resizable window resizable)
bool(window_decorations window decorations)
foreach(i 0 1 2 3)
  get(bg${i} window backgroundColor ${i})
endforeach()
get(v security csp)
cxx_string(csp "${v}")
get(v build frontendDist)
cxx_string(frontend_dist "${v}")
get(v build devUrl)
cxx_string(dev_url "${v}")
string_array(icons icons)
get(external_bin_raw externalBin 0)
cxx_string(external_bin "${external_bin_raw}")
get_filename_component(sidecar_name_raw "${external_bin_raw}" NAME)
cxx_string(sidecar_name "${sidecar_name_raw}")
string_array(schemes deepLink desktop schemes)
string_array(commands pagePermissions commands)
string_array(core pagePermissions core)
foreach(name SERVICE_URL SERVICE_HOST SERVICE_WWW_HOST TARGET_OS TARGET_ARCH)
  cxx_string(${name} "${${name}}")
endforeach()

set(content "// Generated from app.config.json by generate_config.cmake; do not edit.
#include \"core/app_config.h\"

namespace orvex {
namespace {
constexpr std::string_view icons[] = {
${icons}};
constexpr std::string_view schemes[] = {
${schemes}};
constexpr std::string_view commands[] = {
${commands}};
constexpr std::string_view core_permissions[] = {
${core}};
constexpr AppConfig config{
    .product_name = ${productName},
    .version = ${version},
    .identifier = ${identifier},
    .package_name = ${package_name},
    .package_description = ${package_description},
    .window = {.label = ${window_label},
               .url = ${window_url},
               .title = ${window_title},
               .width = ${window_width},
               .height = ${window_height},
               .min_width = ${window_minWidth},
               .min_height = ${window_minHeight},
               .visible = ${window_visible},
               .resizable = ${window_resizable},
               .decorations = ${window_decorations},
               .background_rgba = {${bg0}, ${bg1}, ${bg2}, ${bg3}}},
    .content_security_policy = ${csp},
    .frontend_dist = ${frontend_dist},
    .dev_url = ${dev_url},
    .icons = icons,
    .external_bin = ${external_bin},
    .sidecar_name = ${sidecar_name},
    .deep_link_schemes = schemes,
    .page_commands = commands,
    .page_core_permissions = core_permissions,
    .service_url = ${SERVICE_URL},
    .service_host = ${SERVICE_HOST},
    .service_www_host = ${SERVICE_WWW_HOST},
    .target_os = ${TARGET_OS},
    .target_arch = ${TARGET_ARCH},
    .log_rotate_bytes = ${LOG_ROTATE_BYTES}u,
    .log_keep_files = ${LOG_KEEP_FILES}u,
};
}  // namespace

const AppConfig& app_config() { return config; }

}  // namespace orvex
")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
