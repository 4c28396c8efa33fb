-- SPDX-License-Identifier: MIT
-- Driven by tests/ardour_lv2_test.sh through Ardour's headless Lua interpreter. QUELM_PHASE says
-- what to do: "make" builds a session with a mono track holding the mono plug-in and a stereo
-- track holding the stereo one, sets seven values through Ardour's own controls, lets audio run
-- and saves; "reopen" loads that session in a new process, lets audio run, reads Ardour's
-- controls and saves a snapshot (so the plug-ins' states are written again). Prints one line per
-- plug-in: "controls TRACK id=value ...".
local dir, phase = os.getenv("QUELM_SESSION"), os.getenv("QUELM_PHASE")
local plugins = { { "mono", 1, "https://zarnet.audio/plugins/quelm" },
                  { "stereo", 2, "https://zarnet.audio/plugins/quelm-stereo" } }
local values = { amount = 25, room = 2, start = 50, trim = 3, listen = 1, inGain = -6, gainMatch = 1 }

-- The plug-ins' parameters are LV2 patch parameters: Ardour makes a control of each, named
-- "property-URI".
function control_is_property (automatable, param)
  local control = automatable:automation_control (param, false)
  return not control:isnil() and control:name():find ("^property%-") ~= nil
end

local function controls (insert)
  local found = {}
  local automatable = insert:to_automatable()
  for _, param in ipairs (automatable:all_automatable_params():table()) do
    if control_is_property (automatable, param) then
      local control = automatable:automation_control (param, false)
      found[control:name():match (":(%w+)$")] = control
    end
  end
  return found
end

local function report (session)
  for _, p in ipairs (plugins) do
    local route = session:route_by_name (p[1])
    assert (not route:isnil(), "no track " .. p[1])
    local insert = route:nth_plugin (0):to_insert()
    local line = "controls " .. p[1]
    local found = controls (insert)
    for _, id in ipairs { "amount", "room", "start", "trim", "listen", "inGain", "gainMatch" } do
      line = line .. string.format (" %s=%g", id, found[id]:get_value())
    end
    print (line)
  end
end

AudioEngine:set_backend ("None (Dummy)", "", "")
if phase == "make" then
  local session = create_session (dir, "quelm", 48000)
  assert (session, "no session")
  for _, p in ipairs (plugins) do
    local tracks = session:new_audio_track (p[2], 2, nil, 1, p[1], ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    local plugin = ARDOUR.LuaAPI.new_plugin (session, p[3], ARDOUR.PluginType.LV2, "")
    assert (not plugin:isnil(), "no plug-in " .. p[3])
    tracks:front():add_processor_by_index (plugin, 0, nil, true)
    local found = controls (plugin:to_insert())
    for id, value in pairs (values) do
      found[id]:set_value (value, PBD.GroupControlDisposition.NoGroup)
    end
  end
  sleep (0.5)
  report (session)
  session:save_state ("", false, false, false, false, false)
else
  local session = load_session (dir, "quelm")
  assert (session, "cannot load the session")
  sleep (0.5)
  report (session)
  session:save_state ("reopened", false, false, false, false, false)
end
close_session()
