-- SPDX-License-Identifier: MIT
-- Driven by tests/ardour_lv2_test.sh through Ardour's headless Lua interpreter, on the dummy
-- backend with its inputs sending clicks. QUELM_PHASE says what to do: "make" builds a session
-- with a mono track holding the mono plug-in and a stereo track holding the stereo one, records
-- three seconds of clicks on both, bounces them through the plug-ins at Focus 0 ("TRACK-focus0"),
-- sets seven values through Ardour's own controls, lets audio run and saves; "reopen" loads that
-- session in a new process, lets audio run, reads Ardour's controls, bounces the takes through
-- the plug-ins as restored ("TRACK-restored") and saves a snapshot (so the plug-ins' states are
-- written again). Prints one line per plug-in: "controls TRACK id=value ...".
local dir, phase = os.getenv("QUELM_SESSION"), os.getenv("QUELM_PHASE")
local plugins = { { "mono", 1, "https://zarnet.audio/plugins/quelm" },
                  { "stereo", 2, "https://zarnet.audio/plugins/quelm-stereo" } }
local values = { amount = 25, room = 2, start = 50, trim = 3, listen = 1, inGain = -6, gainMatch = 1 }

-- The plug-ins' parameters are LV2 control ports: Ardour makes a control of each, under the
-- port's name.
local ids = { Focus = "amount", Room = "room", Start = "start", Output = "trim", Listen = "listen",
              ["Input Gain"] = "inGain", ["Gain Match"] = "gainMatch", Bypass = "bypass", Engine = "engine" }

local function controls (insert)
  local found = {}
  local automatable = insert:to_automatable()
  for _, param in ipairs (automatable:all_automatable_params():table()) do
    local control = automatable:automation_control (param, false)
    if not control:isnil() and ids[control:name()] then
      found[ids[control:name()]] = control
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

-- Focus written as automation through Ardour's own control: a ramp from 0 at the take's start to
-- 100 a third of the way in (a second), then 100; played back.
local function automate_focus (session)
  for _, p in ipairs (plugins) do
    local route = session:route_by_name (p[1])
    local take
    for region in route:to_track():playlist():region_list():iter() do take = region end
    local from = take:position():samples()
    local ends = from + math.floor (take:length():samples() / 3)
    local control = controls (route:nth_plugin (0):to_insert()).amount
    local list = control:alist()
    list:clear_list()
    list:add (Temporal.timepos_t (from), 0, false, false)
    list:add (Temporal.timepos_t (ends), 100, false, false)
    control:set_automation_state (ARDOUR.AutoState.Play)
    print (string.format ("automation %s %d", p[1], ends - from))
  end
end

local function bounce (session, suffix)
  for _, p in ipairs (plugins) do
    local track = session:route_by_name (p[1]):to_track()
    local take
    for region in track:playlist():region_list():iter() do take = region end
    assert (take, "no take on " .. p[1])
    -- Ardour fades every region's first and last 64 samples in and out: not here, where the take
    -- must reach the plug-in as it was recorded.
    take:to_audioregion():set_fade_in_active (false)
    take:to_audioregion():set_fade_out_active (false)
    local from, to = take:position():samples(), (take:position() + take:length()):samples()
    local bounced = track:bounce_range (from, to, ARDOUR.InterThreadInfo(), track:main_outs(), false, p[1] .. "-" .. suffix)
    assert (not bounced:isnil(), "no bounce of " .. p[1])
  end
end

AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name ("Impulses")
if phase == "make" then
  local session = create_session (dir, "quelm", 48000)
  assert (session, "no session")
  for _, p in ipairs (plugins) do
    local tracks = session:new_audio_track (p[2], 2, nil, 1, p[1], ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    local plugin = ARDOUR.LuaAPI.new_plugin (session, p[3], ARDOUR.PluginType.LV2, "")
    assert (not plugin:isnil(), "no plug-in " .. p[3])
    tracks:front():add_processor_by_index (plugin, 0, nil, true)
    tracks:front():rec_enable_control():set_value (1, PBD.GroupControlDisposition.NoGroup)
  end
  session:maybe_enable_record (false)
  session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  sleep (3)
  session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep (0.5)
  session:disable_record (false, false)
  for _, p in ipairs (plugins) do
    local route = session:route_by_name (p[1])
    route:to_track():rec_enable_control():set_value (0, PBD.GroupControlDisposition.NoGroup)
    controls (route:nth_plugin (0):to_insert()).amount:set_value (0, PBD.GroupControlDisposition.NoGroup)
  end
  sleep (0.5)
  bounce (session, "focus0")
  for _, p in ipairs (plugins) do
    local found = controls (session:route_by_name (p[1]):nth_plugin (0):to_insert())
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
  bounce (session, "restored")
  session:save_state ("reopened", false, false, false, false, false)
  automate_focus (session)
  bounce (session, "automated")
end
close_session()
