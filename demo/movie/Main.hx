// The demo game movie: an AS3 movie (built with Haxe by scripts/demo) that
// walks the road a real game movie walks. It takes its flash variables from
// the page and from the launcher's _InitGameParams call, connects to the
// launcher's resource server with the port they carry, greets it, asks for
// its pictures and shows them, names its server in the window's title
// through JsCallClient, asks for the function keys, shows the event button
// with a link, asks for the player's addresses, and answers the launcher's
// ClientCallJs. It also carries the stand-in player's script of the same
// road, so the headless desktop plays it too.

import flash.Lib;
import flash.display.Loader;
import flash.display.Sprite;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.ProgressEvent;
import flash.events.SecurityErrorEvent;
import flash.external.ExternalInterface;
import flash.net.Socket;
import flash.text.TextField;
import flash.text.TextFieldAutoSize;
import flash.text.TextFormat;
import flash.utils.ByteArray;
import flash.utils.Endian;

// The stand-in player's script, as a DefineBinaryData tag.
@:keep @:file("game.script") class StandInScript extends ByteArray {}

class Main extends Sprite {
    static inline var kBackground = 0x0C1428;
    static inline var kTextColour = 0xE6ECFF;

    // The pictures and where they go on the stage.
    static var kPictures = [
        {path: "images/map.png", x: 20, y: 48},
        {path: "images/hero.png", x: 110, y: 100},
        {path: "images/coin.png", x: 200, y: 70},
    ];

    var vars = new Map<String, String>();
    var title:TextField;
    var said:TextField;
    var socket:Socket;
    var inbox = new ByteArray();
    var greeted = false;
    var started = false;
    var serial = 0;
    var pictures = 0; // shown so far: each goes above those before it, below the texts
    var requests = new Map<Int, {path:String, x:Int, y:Int}>();

    static function main() {
        Lib.current.addChild(new Main());
    }

    function new() {
        super();
        graphics.beginFill(kBackground);
        graphics.drawRect(0, 0, 480, 320);
        graphics.endFill();
        title = Text(20, 16, "Demo Game: waiting for the launcher");
        said = Text(20, 290, "");
        inbox.endian = Endian.LITTLE_ENDIAN;

        var parameters:Dynamic = Lib.current.loaderInfo.parameters;
        for (name in Reflect.fields(parameters))
            vars.set(name, Std.string(Reflect.field(parameters, name)));
        if (ExternalInterface.available) {
            ExternalInterface.addCallback("_InitGameParams", InitGameParams);
            ExternalInterface.addCallback("ClientCallJs", Reflect.makeVarArgs(ClientCallJs));
        }
        // Parameters of the page start the road on the first frame, when
        // the container hears the movie's traces and calls.
        if (vars.exists("connectPort"))
            addEventListener(Event.ENTER_FRAME, function(_) Start());
    }

    function Text(x:Int, y:Int, text:String):TextField {
        var field = new TextField();
        field.defaultTextFormat = new TextFormat("_sans", 14, kTextColour);
        field.autoSize = TextFieldAutoSize.LEFT;
        field.selectable = false;
        field.x = x;
        field.y = y;
        field.text = text;
        addChild(field);
        return field;
    }

    // The player's own trace: the log of the headless and the real desktop.
    function Log(text:String) {
        Lib.trace(text);
    }

    // The game parameters arrive as a query string.
    function InitGameParams(query:String):Dynamic {
        for (pair in query.split("&")) {
            var eq = pair.indexOf("=");
            if (eq > 0)
                vars.set(Decode(pair.substr(0, eq)), Decode(pair.substr(eq + 1)));
        }
        Start();
        return null;
    }

    static function Decode(text:String):String {
        var decoded = StringTools.urlDecode(StringTools.replace(text, "+", " "));
        return decoded == null ? text : decoded;
    }

    function Start() {
        if (started)
            return;
        started = true;
        var server = vars.exists("server") ? vars.get("server") : "";
        var port = Std.parseInt(vars.get("connectPort"));
        Log("game parameters: server " + server + ", resource port " + port);
        socket = new Socket();
        socket.endian = Endian.LITTLE_ENDIAN;
        socket.addEventListener(Event.CONNECT, function(_) {
            socket.writeUTFBytes("FLH1");
            socket.flush();
        });
        socket.addEventListener(ProgressEvent.SOCKET_DATA, function(_) Receive());
        socket.addEventListener(IOErrorEvent.IO_ERROR, function(e:IOErrorEvent) Log("connection failed: " + e.text));
        socket.addEventListener(SecurityErrorEvent.SECURITY_ERROR, function(e:SecurityErrorEvent) Log("connection refused: " + e.text));
        socket.addEventListener(Event.CLOSE, function(_) Log("connection closed: the server closed it"));
        // The launcher's server is on this machine; a test may name another host.
        socket.connect(vars.exists("resourceHost") ? vars.get("resourceHost") : "127.0.0.1", port);

        Call(["6", "Server " + server]);
        Call(["3"]);
        Call(["8", haxe.macro.Compiler.getDefine("news")]);
        Call(["7"]);
        title.text = "Demo Game";
    }

    function Call(args:Array<String>) {
        if (!ExternalInterface.available)
            return;
        switch (args.length) {
            case 1: ExternalInterface.call("JsCallClient", args[0]);
            case 2: ExternalInterface.call("JsCallClient", args[0], args[1]);
            default: ExternalInterface.call("JsCallClient", args[0], args[1], args[2]);
        }
    }

    function ClientCallJs(args:Array<Dynamic>):Dynamic {
        var words = [for (a in args) Std.string(a)];
        Log("the launcher says: " + words.join(" "));
        said.text = "the launcher says: " + words.join(" ");
        Lib.fscommand("echo", words.join(" "));
        return null;
    }

    function Request(picture:{path:String, x:Int, y:Int}) {
        serial += 1;
        requests.set(serial, picture);
        var body = new ByteArray();
        body.endian = Endian.LITTLE_ENDIAN;
        body.writeByte(2);
        body.writeUnsignedInt(0);
        body.writeUnsignedInt(0);
        body.writeUnsignedInt(serial);
        WriteString(body, picture.path);
        WriteString(body, picture.path);
        socket.writeInt(0xCCEECCFF); // FF CC EE CC
        socket.writeUnsignedInt(body.length);
        socket.writeBytes(body);
    }

    static function WriteString(out:ByteArray, text:String) {
        var bytes = new ByteArray();
        bytes.writeUTFBytes(text);
        out.writeShort(bytes.length);
        out.writeBytes(bytes);
        out.writeByte(0);
    }

    static function ReadString(input:ByteArray):String {
        var n = input.readUnsignedShort();
        var text = input.readUTFBytes(n);
        input.readUnsignedByte();
        return text;
    }

    function Receive() {
        socket.readBytes(inbox, inbox.length);
        if (!greeted) {
            if (Have() < 4)
                return;
            inbox.position = 0;
            if (inbox.readUTFBytes(4) != "FLOK") {
                Log("the server did not answer the hello");
                socket.close();
                return;
            }
            greeted = true;
            Log("connected");
            Consume(4);
            for (picture in kPictures)
                Request(picture);
            socket.flush();
        }
        while (Have() >= 8) {
            inbox.position = 0;
            if (inbox.readInt() != 0xCCEECCFF) {
                Log("a reply without its frame magic");
                socket.close();
                return;
            }
            var length:Int = inbox.readInt();
            if (length <= 0 || length > 64 << 20) {
                Log("a reply frame of " + length + " bytes");
                socket.close();
                return;
            }
            if (Have() < 8 + length)
                return;
            var payload = new ByteArray();
            payload.endian = Endian.LITTLE_ENDIAN;
            inbox.readBytes(payload, 0, length);
            Consume(8 + length);
            Reply(payload);
        }
    }

    function Have():Int {
        return inbox.length;
    }

    // Drops the first n bytes of the inbox.
    function Consume(n:Int) {
        var rest = new ByteArray();
        rest.endian = Endian.LITTLE_ENDIAN;
        if (Have() > n) {
            inbox.position = n;
            inbox.readBytes(rest);
        }
        inbox = rest;
    }

    function Reply(payload:ByteArray) {
        if (payload.readUnsignedByte() != 2)
            return;
        payload.readUnsignedInt();
        payload.readUnsignedInt();
        var number:Int = payload.readInt();
        ReadString(payload);
        var failed = payload.readUnsignedByte();
        var size:Int = payload.readInt();
        var picture = requests.get(number);
        if (picture == null)
            return;
        requests.remove(number);
        var name = picture.path.substr(picture.path.lastIndexOf("/") + 1);
        if (failed != 0) {
            Log(name + " failed");
            return;
        }
        var content = new ByteArray();
        payload.readBytes(content, 0, size);
        var loader = new Loader();
        loader.x = picture.x;
        loader.y = picture.y;
        loader.contentLoaderInfo.addEventListener(Event.COMPLETE, function(_) Log(name + " arrived: " + size + " bytes"));
        loader.loadBytes(content);
        addChildAt(loader, pictures++);
        // The coin hovers, so the movie draws every frame as a game does.
        if (name == "coin.png") {
            var frame = 0;
            loader.addEventListener(Event.ENTER_FRAME, function(_) {
                frame += 1;
                loader.y = picture.y + Math.round(6 * Math.sin(frame / 5));
            });
        }
    }
}
