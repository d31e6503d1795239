// The D-Bus interface the program calls (companions/PROTOCOL.md).

export const BUS_PATH = '/org/wrenmoor/Stage';
export const INTERFACE_NAME = 'org.wrenmoor.Stage1';
export const PROTOCOL_VERSION = 1;

export const INTERFACE_XML = `<node>
  <interface name="${INTERFACE_NAME}">
    <method name="Hello">
      <arg type="s" direction="out" name="version"/>
      <arg type="u" direction="out" name="protocol"/>
      <arg type="b" direction="out" name="animations"/>
    </method>
    <method name="Monitors">
      <arg type="a(ssssiiiidb)" direction="out" name="monitors"/>
    </method>
    <method name="Windows">
      <arg type="a(uussiiiibb)" direction="out" name="windows"/>
    </method>
    <method name="CreateStage">
      <arg type="s" direction="in" name="connector"/>
      <arg type="b" direction="in" name="hidden"/>
      <arg type="u" direction="out" name="panel"/>
    </method>
    <method name="SetVisible">
      <arg type="b" direction="in" name="shown"/>
    </method>
    <method name="SetThrough">
      <arg type="b" direction="in" name="through"/>
    </method>
    <method name="SetPointerImage">
      <arg type="h" direction="in" name="pixels"/>
      <arg type="i" direction="in" name="width"/>
      <arg type="i" direction="in" name="height"/>
      <arg type="i" direction="in" name="stride"/>
      <arg type="d" direction="in" name="density"/>
    </method>
    <method name="Present">
      <arg type="(ddddddbddb)" direction="in" name="values"/>
    </method>
    <method name="SetPicture">
      <arg type="h" direction="in" name="pixels"/>
      <arg type="i" direction="in" name="width"/>
      <arg type="i" direction="in" name="height"/>
      <arg type="i" direction="in" name="stride"/>
    </method>
    <method name="StartMirror">
      <arg type="au" direction="in" name="excluded"/>
    </method>
    <method name="SetExcluded">
      <arg type="au" direction="in" name="excluded"/>
    </method>
    <method name="StopMirror"/>
    <method name="ReadFrame">
      <arg type="h" direction="in" name="memfd"/>
      <arg type="i" direction="in" name="width"/>
      <arg type="i" direction="in" name="height"/>
      <arg type="i" direction="out" name="width"/>
      <arg type="i" direction="out" name="height"/>
      <arg type="i" direction="out" name="stride"/>
      <arg type="au" direction="out" name="excluded"/>
    </method>
    <method name="ReadScreen">
      <arg type="h" direction="in" name="memfd"/>
      <arg type="b" direction="in" name="cursor"/>
      <arg type="i" direction="out" name="width"/>
      <arg type="i" direction="out" name="height"/>
      <arg type="i" direction="out" name="stride"/>
    </method>
    <method name="EndStage"/>
    <signal name="Frame"/>
    <signal name="WindowsChanged"/>
    <signal name="MonitorsChanged"/>
    <signal name="AnimationsChanged">
      <arg type="b" name="animations"/>
    </signal>
    <signal name="StageEnded">
      <arg type="s" name="why"/>
    </signal>
  </interface>
</node>`;

/** The answer's signature of each method that answers something. */
export const OUT_SIGNATURES = Object.freeze({
    Hello: '(sub)',
    Monitors: '(a(ssssiiiidb))',
    Windows: '(a(uussiiiibb))',
    CreateStage: '(u)',
    ReadFrame: '(iiiau)',
    ReadScreen: '(iii)',
});
